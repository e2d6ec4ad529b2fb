// Any subtitle text at any panel size: the pages are non-empty and give the text back unchanged.

#include "core/subtitles/SubtitlePagination.h"
#include "support/core/DeterministicTypesetter.h"
#include "support/fuzz/FuzzInput.h"

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FuzzInput input(data, size);
    const double maxWidth = input.takeInt(-100, 2000);
    const double fontSize = input.takeInt(1, 120);
    const int maxRows = input.takeInt(-2, 8);
    const QString text = input.takeText(4096);

    const test::DeterministicTypesetter typesetter;
    const std::vector<QString> pages = SubtitlePagination::pages(typesetter, text, maxWidth, fontSize, maxRows);
    QString joined;
    for (const QString& page : pages) {
        fuzz::require(!page.isEmpty(), "no empty page");
        joined += page;
    }
    fuzz::require(joined == text, "the pages give the text back");
    return 0;
}
