// sonvela-credential-broker: keeps the user's Tencent Cloud credentials in the Secret Service for
// Sonvela. One command word per run:
//   load                      status 0 and the credentials as JSON on standard output; 10: nothing stored
//   save                      reads the credentials as JSON on standard input and stores them
//   prepare-eval-credentials  stores the credentials of automated tests, read from the owner-only file
//                             "EvalCredentials.json" in the Sonvela data folder, in an item of their own
// Failures: a UTF-8 sentence on standard error and status 1 (2 for a wrong command line).

#include "platform/credentialbroker/TencentCredentialVault.h"
#include "platform/files/SecureFileOpener.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

using namespace sonvela;

namespace {

int fail(const QByteArray& message, int status = 1)
{
    const QByteArray line = message + '\n';
    (void)!::write(STDERR_FILENO, line.constData(), static_cast<size_t>(line.size()));
    return status;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (count <= 0)
            return false;
        done += count;
    }
    return true;
}

QByteArray readStandardInput()
{
    QByteArray input;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0 && input.size() < 64 * 1024)
        input.append(buffer, count);
    return input;
}

// The Sonvela data folder: the broker sits at <data home>/sonvela-libexec/, beside <data home>/Sonvela/.
QString dataFolder()
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QDir folder = QFileInfo(self).dir();
    folder.cdUp();
    return folder.absolutePath() + QStringLiteral("/Sonvela");
}

int load()
{
    const auto credentials = TencentCredentialVault::load(TencentCredentialVault::Item::user);
    if (!credentials)
        return 10;
    return writeAll(STDOUT_FILENO, credentials->toJson()) ? 0 : 1;
}

int save()
{
    const auto credentials = TencentCredentials::fromJson(readStandardInput());
    if (!credentials)
        return fail("凭证格式无效");
    TencentCredentialVault::save(TencentCredentialVault::Item::user, *credentials);
    return 0;
}

int prepareEvalCredentials()
{
    const QString path = dataFolder() + QStringLiteral("/EvalCredentials.json");
    SecureFileOpener::Result file = SecureFileOpener::open(path, SecureFileOpener::Access::ownerOnly);
    if (file.outcome() == SecureFileOpener::Outcome::missing)
        return fail("没有测试凭证文件：" + path.toUtf8());
    if (file.outcome() != SecureFileOpener::Outcome::opened)
        return fail("测试凭证文件不安全（须为本人所有、仅本人可读写、路径上没有符号链接）：" + path.toUtf8());
    QByteArray content;
    if (!SecureFileOpener::readAll(file.fd(), content, 64 * 1024))
        return fail("无法读取测试凭证文件：" + path.toUtf8());
    const auto credentials = TencentCredentials::fromJson(content);
    if (!credentials)
        return fail("测试凭证文件格式无效：" + path.toUtf8());
    TencentCredentialVault::save(TencentCredentialVault::Item::evaluation, *credentials);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return fail("用法：SonvelaCredentialBroker load|save|prepare-eval-credentials", 2);
    const QByteArray command(argv[1]);
    try {
        if (command == "load")
            return load();
        if (command == "save")
            return save();
        if (command == "prepare-eval-credentials")
            return prepareEvalCredentials();
    } catch (const std::exception& failure) {
        return fail(QByteArray(failure.what()));
    }
    return fail("未知命令：" + command, 2);
}
