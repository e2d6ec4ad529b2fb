#pragma once

namespace sonvela {

// The corner a resize handle drags. Leading corners are the left ones; top corners are at the top edge.
enum class SubtitleResizeCorner { topLeading, topTrailing, bottomLeading, bottomTrailing };

} // namespace sonvela
