#pragma once

#include <QObject>
#include <QString>

namespace sonvela {

// The reopen request between copies of the application: a session-bus signal
// "com.tovanel.Quillory.reopenExistingInstance" whose one argument is the decimal process identifier of
// the copy that is to come forward. A listening copy hears only the requests addressed to itself.
class ReopenChannel : public QObject {
    Q_OBJECT
public:
    static inline const QString objectPath = QStringLiteral("/com/tovanel/Quillory");
    static inline const QString interfaceName = QStringLiteral("com.tovanel.Quillory");
    static inline const QString signalName = QStringLiteral("reopenExistingInstance");

    explicit ReopenChannel(QObject* parent = nullptr);
    ~ReopenChannel() override;

    // Sends the request to the copy with this process identifier and waits until the bus has it, so
    // the sender may exit at once. False when no session bus answers.
    static bool post(qint64 targetPid);

    // Starts hearing the requests addressed to this process identifier. False without a session bus.
    bool listen(qint64 ownPid);
    void stopListening();

Q_SIGNALS:
    void reopenRequested();

private Q_SLOTS:
    void receive(const QString& target);

private:
    QString m_target;
};

} // namespace sonvela
