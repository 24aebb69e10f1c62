#pragma once

namespace vesmo {

// The one-time set-up of the signal-processing routines. Ours need none, so
// it does nothing; the classic audio-processing library's own global
// initialiser is never called from the engine.
void InitSignalProcessing();

}  // namespace vesmo
