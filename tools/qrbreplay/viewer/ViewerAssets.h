// The fixed pieces of a viewer page (ViewerPage.h), made at build time from
// viewer.html, viewer.css and viewer.js by EmbedViewer.cmake: the template up
// to where the data block's text goes (the style sheet and the
// Content-Security-Policy with the hashes of the style sheet and the script
// in place), and the rest (the script). Internal to the page writer.
#pragma once

#include <cstddef>

namespace QRB {
namespace Replay {
namespace ViewerAssets {

extern const char kHead[];
extern const std::size_t kHeadSize;
extern const char kTail[];
extern const std::size_t kTailSize;

}  // namespace ViewerAssets
}  // namespace Replay
}  // namespace QRB
