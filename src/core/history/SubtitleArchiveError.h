#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace sonvela {

// A failure of the session archive. The archive's own refusals have the domain "Quillory.SubtitleArchive",
// code 1 and their Chinese sentence as description; failures of the file system keep the system's error
// number (domain "posix") with a description naming the operation.
class SubtitleArchiveError : public std::exception {
public:
    static constexpr QStringView archiveDomain = u"Quillory.SubtitleArchive";
    static constexpr QStringView systemDomain = u"posix";

    static constexpr QStringView invalidOwnerMessage = u"字幕账号目录无效";
    static constexpr QStringView linkedFolderMessage = u"字幕记录目录异常";
    static constexpr QStringView linkedFileMessage = u"字幕记录路径异常，未覆盖原文件";

    // One of the archive's own refusals.
    static SubtitleArchiveError archive(QStringView message);
    // A failure of the file system: `operation` names what failed, errorNumber is the system's errno.
    static SubtitleArchiveError system(int errorNumber, const QString& operation);

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    SubtitleArchiveError(QString domain, int code, QString description);

    QString m_domain;
    int m_code = 0;
    QString m_description;
    QByteArray m_utf8;
};

} // namespace sonvela
