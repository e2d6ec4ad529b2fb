/*
 * Keeps the entries in blocks of blockSize behind shared pointers, every block but the last full,
 * so index i sits in block i / blockSize at slot i % blockSize. Reads use const access and never
 * copy a shared block, while replace uses non-const access, which copies only the touched block
 * when another list still shares it.
 */
#include "core/history/SavedSubtitleEntryList.h"

#include "core/base/Checks.h"

#include <utility>

namespace sonvela {

SavedSubtitleEntryList::SavedSubtitleEntryList(std::initializer_list<SavedSubtitleEntry> entries)
{
    for (const SavedSubtitleEntry& entry : entries)
        append(entry);
}

const SavedSubtitleEntry& SavedSubtitleEntryList::at(qsizetype index) const
{
    SONVELA_CHECK(index >= 0 && index < m_size, "line index out of range");
    // Example: index 300 is block 2, slot 44.
    return std::as_const(m_blocks).at(index / blockSize)->entries.at(index % blockSize);
}

void SavedSubtitleEntryList::append(SavedSubtitleEntry entry)
{
    if (m_size % blockSize == 0) {
        m_blocks.append(QSharedDataPointer<Block>(new Block));
        m_blocks.last()->entries.reserve(blockSize);
    }
    m_blocks.last()->entries.append(std::move(entry));
    ++m_size;
}

void SavedSubtitleEntryList::replace(qsizetype index, SavedSubtitleEntry entry)
{
    SONVELA_CHECK(index >= 0 && index < m_size, "line index out of range");
    m_blocks[index / blockSize]->entries.replace(index % blockSize, std::move(entry));
}

bool SavedSubtitleEntryList::operator==(const SavedSubtitleEntryList& other) const
{
    if (m_size != other.m_size)
        return false;
    // Equal sizes mean equal block counts, and a block shared by both lists is equal without
    // comparing its entries.
    for (qsizetype block = 0; block < m_blocks.size(); ++block) {
        const Block* mine = std::as_const(m_blocks).at(block).constData();
        const Block* theirs = std::as_const(other.m_blocks).at(block).constData();
        if (mine != theirs && mine->entries != theirs->entries)
            return false;
    }
    return true;
}

} // namespace sonvela
