#include "support/websocket/LoopbackWebSocketServer.h"

#include "support/websocket/SilentLoopbackHandler.h"

#include <QHostAddress>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <pthread.h>

using namespace sonvela::test;

namespace {

std::atomic<bool> threadStateReleased { false };

// A thread-local destructor that takes its time, as one releasing more state would.
void releaseThreadState(void*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    threadStateReleased = true;
}

} // namespace

// The server thread's thread-local destructors (OpenSSL keeps its per-thread state behind one) have run by
// the time the server is gone: none of them can still be running while the program's exit handlers clean
// up what they use.
TEST(LoopbackWebSocketServerTest, TheThreadsThreadLocalDestructorsHaveRunOnceTheServerIsGone)
{
    pthread_key_t key;
    ASSERT_EQ(::pthread_key_create(&key, releaseThreadState), 0);
    {
        LoopbackWebSocketServer::Options options;
        options.name = QStringLiteral("thread-state");
        // Called in the server thread: gives it a value of the key, so the destructor runs as it ends.
        options.listen = [key](QObject* parent) -> quint16 {
            ::pthread_setspecific(key, &threadStateReleased);
            auto* server = new QTcpServer(parent);
            return server->listen(QHostAddress::LocalHost, 0) ? server->serverPort() : 0;
        };
        LoopbackWebSocketServer server(options, std::make_unique<SilentLoopbackHandler>());
        ASSERT_NE(server.port(), 0);
        EXPECT_FALSE(threadStateReleased.load());
    }
    EXPECT_TRUE(threadStateReleased.load());
    ::pthread_key_delete(key);
}
