// Early start of the font set-up, before the first text is laid out.
#pragma once

namespace panekit_render {

/// Makes the calling thread's pango font map now. Pango then reads the system's font
/// configuration on a thread of its own, so a program that calls this first thing gets that
/// work (several milliseconds of XML parsing) done while it does the rest of its start-up,
/// instead of waiting for it inside its first text layout. Renderers on this thread use the
/// same font map; nothing else changes.
void warm_up_fonts();

}  // namespace panekit_render
