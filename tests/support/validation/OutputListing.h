#pragma once

// What a validation mode left on disk: the names in its output folder, every path below a folder.

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

namespace sonvela::test {

// The names of the entries of `directory` that `filters` lets through (hidden ones too), sorted.
inline QStringList namesIn(const QString& directory, QDir::Filters filters = QDir::Files)
{
    QStringList names = QDir(directory).entryList(filters | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Every path below `root`, at any depth, that `filters` lets through (hidden ones too).
inline QStringList pathsBelow(const QString& root, QDir::Filters filters = QDir::AllEntries)
{
    QStringList paths;
    QDirIterator everything(root, filters | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (everything.hasNext())
        paths.append(everything.next());
    return paths;
}

} // namespace sonvela::test
