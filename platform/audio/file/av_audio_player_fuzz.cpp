// Any file as the player's file: making the player either fails with an
// error text or yields a player whose playback renders finite-length cycles
// and whose meter stays within -160..0 dBFS.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/audio/backend.h"
#include "platform/audio/fuzz_input_file.h"
#include "platform/audio/file/av_audio_player.h"
#include "platform/audio/virtual_backend.h"

namespace {

using namespace platform::audio;

// Aborts so that libFuzzer counts the input as a crash and keeps it; the text printed first says
// which rule was broken.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "av_audio_player_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  FuzzInputFile file("av_audio_player_fuzz", data, size);
  // Without a memory file there is nothing to open, so the input is skipped, not judged.
  if (!file.ok()) return 0;

  auto backend = VirtualBackend::create();
  backend->setPacing(VirtualBackend::Pacing::Test);
  ScopedBackend scoped(backend);
  const AudioDeviceID speaker = backend->addDevice(VirtualDeviceSpec::speaker("fuzz", "Fuzz"));
  backend->setDefaultDevice(false, speaker);

  AVAudioPlayerError error;
  std::shared_ptr<AVAudioPlayer> player = AVAudioPlayer::createWithContentsOfFile(file.path(), &error);
  // The whole file was decoded when the player was made, so the playback below no longer needs it.
  file.close();
  if (!player) {
    // Refusing an input is a normal outcome, but it takes both a non-zero code and a text.
    Check(error.code != 0 && !error.localizedDescription.empty(), "a failure without an error");
    return 0;
  }
  Check(player->numberOfChannels() > 0 && player->duration() > 0, "a player without samples");
  // Looping without end lets even a one-frame file last through the three cycles.
  player->setNumberOfLoops(-1);
  player->setMeteringEnabled(true);
  Check(player->play(), "play");
  backend->runIoOnThisThread(3);
  player->updateMeters();
  const float power = player->averagePowerForChannel(0);
  // Stated as what must hold, so a NaN fails too: both comparisons are false for it.
  Check(power >= -160.0f && power <= 0.0f, "meter out of range");
  player->stop();
  return 0;
}
