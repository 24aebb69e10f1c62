/*
 * Supplies the media tests with external program runs, H.264 parsing, loopback UDP, RTP packets, a
 * GStreamer peer and speech. The ffmpeg helpers go through RunProgram, which puts a program's
 * output in a file that is read back afterwards. SplitAnnexB finds the NAL units of a byte stream
 * and GroupAccessUnits gathers them into pictures; units hold offsets, so both need the same
 * stream. Most failures come back as an empty result, a status or a message, while the socket
 * constructor throws.
 */
#include "tests/engine/media_peer_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/support/reference_server.h"
#include "vesmo/testing/speech_fixture.h"

// POSIX leaves it to the program to declare this; it is passed on so that children inherit the
// environment.
extern char** environ;

namespace corandel::engine_test {
namespace {

// UDP drops datagrams that arrive while the receive buffer is full, so a large one lets a burst
// wait for a slow reader.
constexpr int kSocketBufferBytes = 8 * 1024 * 1024;
// Larger than any UDP payload over IPv4 (65507 bytes), so recv never cuts a datagram short.
constexpr size_t kMaxDatagram = 65536;

// In H.264 the NAL types 1 to 5 carry coded slice data, with 5 for an IDR picture.
bool IsVcl(uint8_t type) { return type >= 1 && type <= 5; }

// SEI, SPS, PPS, AUD and the reserved 14-18 begin a new access unit after a picture.
bool StartsAccessUnit(uint8_t type) { return (type >= 6 && type <= 9) || (type >= 14 && type <= 18); }

}  // namespace

// Searches PATH in order and returns the first executable match. The fallback list applies when
// PATH is unset; a PATH that is set but empty finds nothing, and empty entries are skipped.
std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Returns the exit status, or -1 when the program could not be spawned, could not be waited for or
// was ended by a signal. argv must hold at least the program name, which posix_spawnp looks up in
// PATH.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  // posix_spawnp wants writable char pointers, so they point into this copy. It must not change
  // after the pointers are taken, and the list ends with a null.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order they were added, so stdout is already the output file here. Sharing
  // one open file keeps the two streams from overwriting each other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait while the child still runs, so EINTR just waits again.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the table and the log beside the input file. *why is set when ffmpeg fails, so an empty
// result with *why untouched means that no frames were listed.
std::vector<std::string> FrameMd5Lines(const std::filesystem::path& file, std::string* why) {
  const std::filesystem::path table = file.string() + ".framemd5";
  const std::filesystem::path log = file.string() + ".ffmpeg.log";
  const int status =
      RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.string(), "-f", "framemd5", table.string()},
                 log);
  if (status != 0) {
    *why = "ffmpeg exited with " + std::to_string(status) + ": " + ReadText(log);
    return {};
  }
  std::vector<std::string> lines;
  std::stringstream text(ReadText(table));
  std::string line;
  while (std::getline(text, line)) {
    // Lines starting with '#' are the table's header; the others describe one frame each.
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> FrameMd5s(const std::filesystem::path& file, std::string* why) {
  std::vector<std::string> hashes;
  for (const std::string& line : FrameMd5Lines(file, why)) {
    // The hash is the last comma-separated field, so a line ending in "460800, 9f3c" gives "9f3c"
    // once the leading space is erased.
    const size_t comma = line.rfind(',');
    std::string hash = line.substr(comma == std::string::npos ? 0 : comma + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    hashes.push_back(hash);
  }
  return hashes;
}

// An empty string means ffmpeg printed no errors and exited with 0. A nonzero status is added to
// the text, so a failure that printed nothing still shows.
std::string DecodeErrors(const std::filesystem::path& file) {
  const std::filesystem::path log = file.string() + ".decode.log";
  const int status = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"}, log);
  std::string text = ReadText(log);
  if (status != 0) text += "(ffmpeg exited with " + std::to_string(status) + ")";
  return text;
}

// For 00 00 00 01 67 42 00 00 01 65 the start codes end before offsets 4 and 9. The first unit
// ends at 9 - 3 = 6, so it has offset 4, length 2 and type 7 (0x67 & 0x1F); the second has offset
// 9, length 1 and type 5.
std::vector<NalUnit> SplitAnnexB(const Bytes& stream) {
  std::vector<size_t> starts;  // first byte after each 00 00 01
  // Written as i + 3 <= size because size - 3 would wrap around for streams shorter than three
  // bytes.
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<NalUnit> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    // Zero bytes before the next start code (its four-byte form) are not part of the unit.
    while (end > starts[k] && stream[end - 1] == 0) --end;
    // Two start codes with nothing but zeros between them leave no unit.
    if (end > starts[k]) units.push_back({starts[k], end - starts[k], static_cast<uint8_t>(stream[starts[k]] & 0x1F)});
  }
  return units;
}

// A new access unit begins when the current one already has a picture and a parameter set or a
// first slice follows. Types 7, 8, 5, 1, both slices being first ones, give {7, 8, 5} marked as
// IDR and then {1}. Without has_picture the 8 would be split from the 7.
std::vector<AccessUnit> GroupAccessUnits(const Bytes& stream, const std::vector<NalUnit>& units) {
  std::vector<AccessUnit> access_units;
  bool has_picture = false;
  for (const NalUnit& unit : units) {
    // first_mb_in_slice is 0, a single 1 bit, in the first slice of a picture.
    const bool first_slice = IsVcl(unit.type) && unit.length > 1 && (stream[unit.offset + 1] & 0x80) != 0;
    if (access_units.empty() || (has_picture && (StartsAccessUnit(unit.type) || first_slice))) {
      access_units.emplace_back();
      has_picture = false;
    }
    access_units.back().units.push_back(unit);
    access_units.back().idr = access_units.back().idr || unit.type == 5;
    has_picture = has_picture || IsVcl(unit.type);
  }
  return access_units;
}

LoopbackUdpSocket::LoopbackUdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), port_(0) {
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // Forcing works as root; otherwise the system's maximum applies.
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBufferBytes, sizeof kSocketBufferBytes) != 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets the system choose a free port, which getsockname then reads
  // back. The destructor does not run when a constructor throws, so the descriptor is closed by
  // hand on failure.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot bind a loopback UDP socket");
  }
  port_ = ntohs(address.sin_port);
}

LoopbackUdpSocket::~LoopbackUdpSocket() { ::close(fd_); }

// The port is in host order and loopback is the sole destination. False means that sendto failed
// or took fewer bytes than given; true does not prove that anyone received the datagram.
bool LoopbackUdpSocket::SendTo(int port, const Bytes& datagram) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
         static_cast<ssize_t>(datagram.size());
}

// No value means a timeout or an error, and the two are not told apart. An empty datagram is a
// valid result and comes back as empty bytes.
std::optional<Bytes> LoopbackUdpSocket::Receive(int timeout_ms) {
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) <= 0) return std::nullopt;
  Bytes datagram(kMaxDatagram);
  const ssize_t length = ::recv(fd_, datagram.data(), datagram.size(), 0);
  if (length < 0) return std::nullopt;
  datagram.resize(static_cast<size_t>(length));
  return datagram;
}

Bytes BuildRtpPacket(const RtpHeader& header, const uint8_t* payload, size_t payload_length) {
  Bytes packet(12);
  // Version 2 in the top two bits, with no padding, no extension and no contributing sources, so
  // the header is exactly 12 bytes.
  packet[0] = 0x80;
  // Marker and payload type share a byte: type 96 with the marker set gives 0x80 | 0x60 = 0xE0.
  packet[1] = static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payload_type & 0x7F));
  packet[2] = static_cast<uint8_t>(header.sequence_number >> 8);
  packet[3] = static_cast<uint8_t>(header.sequence_number);
  for (int i = 0; i < 4; ++i) {
    packet[4 + i] = static_cast<uint8_t>(header.timestamp >> (24 - 8 * i));
    packet[8 + i] = static_cast<uint8_t>(header.ssrc >> (24 - 8 * i));
  }
  packet.insert(packet.end(), payload, payload + payload_length);
  return packet;
}

// Returns positions within the packet, so the view is useful just as long as the bytes are kept.
// Anything too short for what its header announces gives no value.
std::optional<RtpPacketView> ParseRtpPacket(const Bytes& packet) {
  if (packet.size() < 12 || (packet[0] >> 6) != 2) return std::nullopt;
  RtpPacketView view{};
  view.header.marker = (packet[1] & 0x80) != 0;
  view.header.payload_type = packet[1] & 0x7F;
  view.header.sequence_number = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  view.header.timestamp = (uint32_t{packet[4]} << 24) | (uint32_t{packet[5]} << 16) | (uint32_t{packet[6]} << 8) |
                          packet[7];
  view.header.ssrc = (uint32_t{packet[8]} << 24) | (uint32_t{packet[9]} << 16) | (uint32_t{packet[10]} << 8) |
                     packet[11];
  // The low four bits count contributing sources of 4 bytes each. With two of them the offset is
  // 20, and an extension of one 32-bit word then adds 4 + 4, giving 28.
  size_t offset = 12 + 4 * size_t{static_cast<uint8_t>(packet[0] & 0x0F)};
  if (packet[0] & 0x10) {
    if (packet.size() < offset + 4) return std::nullopt;
    offset += 4 + 4 * size_t{static_cast<uint16_t>((packet[offset + 2] << 8) | packet[offset + 3])};
  }
  if (packet.size() < offset) return std::nullopt;
  size_t padding = 0;
  if (packet[0] & 0x20) {
    // The last byte holds the padding length and counts itself, so 0 is invalid, and it may not
    // reach back into the header.
    padding = packet.back();
    if (padding == 0 || padding > packet.size() - offset) return std::nullopt;
  }
  view.payload_offset = offset;
  view.payload_length = packet.size() - offset - padding;
  return view;
}

// Gives up ownership: the caller holds a raw pointer, possibly null, and returns it through
// DeletePeer.
testsupport::ReferenceServer* StartSuitePeer(std::initializer_list<const char*> recipes, std::string* skip_reason,
                                             std::string* setup_error) {
  return StartGstRtpPeer(recipes, skip_reason, setup_error).release();
}

void DeletePeer(testsupport::ReferenceServer* peer) { delete peer; }

// A missing installation is appended to *skip_reason, while other start failures go to
// *setup_error. Missing elements also add to *skip_reason but the running peer is still returned,
// so callers must check the text as well as the pointer.
std::unique_ptr<testsupport::ReferenceServer> StartGstRtpPeer(std::initializer_list<const char*> recipes,
                                                              std::string* skip_reason, std::string* setup_error) {
  if (!FindProgram("gst-launch-1.0")) {
    *skip_reason += "gst-launch-1.0 is not installed (Debian package gstreamer1.0-tools)";
    return nullptr;
  }
  std::unique_ptr<testsupport::ReferenceServer> peer;
  try {
    peer = testsupport::ReferenceServer::start("gst_rtp_peer.py");
  } catch (const std::exception& error) {
    const std::string text = error.what();
    // The message of the start failure decides between skipping and failing, so this text has to
    // match what the peer script prints.
    if (text.find("gst_rtp_peer: missing") != std::string::npos) {
      *skip_reason += "python3-gst-1.0 is not installed (Debian package python3-gst-1.0)";
    } else {
      *setup_error = text;
    }
    return nullptr;
  }
  const nlohmann::json missing = peer->call("GET", "health")["missing_by_recipe"];
  for (const char* recipe : recipes) {
    // missing is const, so the lookup cannot add a key: each recipe name must be present in the
    // peer's answer.
    if (!missing[recipe].empty()) {
      *skip_reason += std::string(recipe) + " lacks GStreamer elements " + missing[recipe].dump() + "; ";
    }
  }
  return peer;
}

// Without a temporary folder speech_ stays null and just error_ is set. Each rate is loaded here
// so that a failure shows up early; when several fail, the last message stays.
SuiteSpeech::SuiteSpeech(const std::string& prefix, std::initializer_list<int> rates) {
  if (!dir_.Make(prefix)) {
    error_ = "no temporary folder";
    return;
  }
  speech_ = std::make_unique<vesmo::test::SpeechFixture>(dir_.path());
  for (int rate : rates) {
    if (speech_->Speech(rate).empty()) error_ = "no speech: " + speech_->error();
  }
}

SuiteSpeech::~SuiteSpeech() = default;

}  // namespace corandel::engine_test
