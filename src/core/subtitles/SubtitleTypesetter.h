#pragma once

#include <QString>

#include <memory>

namespace sonvela {

// Text measurement for subtitle line breaking. Font sizes and widths are points (logical pixels);
// offsets and lengths are UTF-16 code units of the typeset text. Implementations are immutable, so
// one typesetter can be shared by any number of timelines.
class SubtitleTypesetter {
public:
    // One text set in the subtitle font at one size, ready for line queries.
    class Text {
    public:
        virtual ~Text() = default;

        // How many UTF-16 units starting at `start` fit into a line `width` wide, breaking where the
        // subtitle font's rules allow; 0 or less when none fit.
        virtual int suggestLineBreak(int start, double width) = 0;

        // Length of the composed character sequence (user-perceived character) at `offset`.
        virtual int composedCharacterLength(int offset) const = 0;
    };

    virtual ~SubtitleTypesetter() = default;

    // Sets `text` at `fontSize` in the subtitle font.
    virtual std::unique_ptr<Text> typeset(const QString& text, double fontSize) const = 0;
};

} // namespace sonvela
