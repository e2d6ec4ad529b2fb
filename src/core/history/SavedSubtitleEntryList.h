#pragma once

#include "core/history/SavedSubtitleEntry.h"

#include <QList>
#include <QSharedData>
#include <QSharedDataPointer>
#include <iterator>

namespace sonvela {

// The ordered lines of a saved session, kept in shared blocks: a copy shares every block, and a change
// after a copy copies only the block it touches. A session of thousands of lines can therefore be
// published and handed to the disk worker at every change while lines keep arriving, without copying
// all of it each time. A value: copies are independent.
class SavedSubtitleEntryList {
public:
    static constexpr qsizetype blockSize = 128;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SavedSubtitleEntry;
        using difference_type = qsizetype;
        using pointer = const SavedSubtitleEntry*;
        using reference = const SavedSubtitleEntry&;

        const_iterator() = default;
        const_iterator(const SavedSubtitleEntryList* list, qsizetype index)
            : m_list(list)
            , m_index(index)
        {
        }
        reference operator*() const { return m_list->at(m_index); }
        pointer operator->() const { return &m_list->at(m_index); }
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator previous = *this;
            ++m_index;
            return previous;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }

    private:
        const SavedSubtitleEntryList* m_list = nullptr;
        qsizetype m_index = 0;
    };

    SavedSubtitleEntryList() = default;
    SavedSubtitleEntryList(std::initializer_list<SavedSubtitleEntry> entries);

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const SavedSubtitleEntry& at(qsizetype index) const;
    const SavedSubtitleEntry& operator[](qsizetype index) const { return at(index); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }

    void append(SavedSubtitleEntry entry);
    void replace(qsizetype index, SavedSubtitleEntry entry);
    void reserve(qsizetype) { }

    bool operator==(const SavedSubtitleEntryList& other) const;

private:
    struct Block : QSharedData {
        QList<SavedSubtitleEntry> entries;
    };

    QList<QSharedDataPointer<Block>> m_blocks;
    qsizetype m_size = 0;
};

} // namespace sonvela
