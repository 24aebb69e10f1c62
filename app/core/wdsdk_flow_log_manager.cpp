/*
 * Keeps a text log on disk, and zips and uploads it when it is closed or holds too many entries.
 * Calls post blocks to one serial queue, and only those blocks touch the descriptor and the
 * pending uploads; mutex_ guards the paths, callbacks and latest request, which other threads
 * read. A file must be opened first, as entries without one are dropped. The upload's reply
 * returns to the same queue, where an accepted archive is deleted. Hooks on the Qt application's
 * start and end open and close the intake of blocks.
 */
#include "app/core/wdsdk_flow_log_manager.h"

#include "app/core/guarded.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_meeting_sdk_version.h"
#include "app/core/wall_clock.h"
#include "app/core/wdm_http_request.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_json_depth.h"
#include "app/core/wdsdk_log_masker.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/core/zip_archiver.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QString>
#include <QUrl>
#include <QUtf8StringView>

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kNullText = "(null)";
// Exchanges whose record is kept in the file; the others go to the flowLogConsole only.
constexpr const char* kFileLoggedExchanges[] = {"getToken", "uploadLogZip", "getSysConfig"};
constexpr int64_t kMillisPerSecond = 1000;

// Prints whatever the debug mode; nslog is the variant that obeys it.
void flowLogConsole(const std::string& text) { qInfo().noquote() << QString::fromStdString(text); }

std::tm localTime(int64_t ms) {
  // Floor division keeps stamps before 1970 on the right second.
  time_t seconds = static_cast<time_t>(ms / kMillisPerSecond);
  // Division rounds toward zero, so -1 ms gives second 0 with remainder -1; stepping back yields
  // second -1, the one that contains the stamp.
  if (ms % kMillisPerSecond < 0) --seconds;
  std::tm tm{};
  // The reentrant form fills the local struct, whereas localtime shares one static buffer between
  // threads.
  localtime_r(&seconds, &tm);
  return tm;
}

std::string formatTime(const char* pattern) {
  const std::tm tm = localTime(wallClockNowMs());
  char buffer[64];
  // strftime returns 0 when the result doesn't fit, which would give an empty string. The longest
  // pattern here makes 25 characters.
  const size_t length = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, length);
}

// Local digits with the zone's real offset, e.g. "2024-05-06 14:03:09 +0800".
std::string timeField() { return formatTime("%Y-%m-%d %H:%M:%S %z"); }

// Resolves to one second, so two files opened within the same second get the same name;
// openFileOnQueue copes with that by appending.
std::string fileStamp() { return formatTime("%Y-%m-%d_%H%M%S"); }

// An absent value and an empty one both print as "(null)", so a field in the line is never blank.
std::string orNull(const std::optional<std::string>& value) {
  return value && !value->empty() ? *value : std::string(kNullText);
}

const char* levelLabel(int type) {
  switch (type) {
    case WdSDKFlowLogManager::kLogTypeDebug: return "[DEBUG]";
    case WdSDKFlowLogManager::kLogTypeInfo: return "[INFO]";
    case WdSDKFlowLogManager::kLogTypeWarn: return "[WARN]";
    case WdSDKFlowLogManager::kLogTypeError: return "[ERROR]";
    // An unknown type gets no label, and the line then starts with its time.
    default: return "";
  }
}

// One entry is one physical line: a line break in the message cannot start
// what looks like another entry.
std::string escapeLineBreaks(const std::string& text) {
  if (text.find_first_of("\r\n") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Runs on the queue when the entry is written, not when it was logged. Time, meeting and account
// are therefore those at writing, and an entry queued just before an account change can carry the
// new account.
std::string buildLine(const std::string& text, int type) {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  std::string line;
  line.reserve(text.size() + 128);
  line += levelLabel(type);
  line += '[' + timeField() + ']';
  line += '[' + orNull(config.bizId()) + ']';
  line += '[' + orNull(std::string(QvMeetingSDK::sdkVersion())) + ']';
  line += "[mid:" + orNull(QvMeetingCrtRoomInfoMgr::shared().meetingId()) + ']';
  line += "[aid:" + orNull(config.accountId()) + ']';
  line += escapeLineBreaks(text);
  line += '\n';
  return line;
}

json masked(const json& value) { return WdSDKLogMasker::masked(value); }

std::string withoutBlanks(std::string text) {
  // Also removes blanks inside string values: {"a": "b c"} becomes {"a":"bc"}. The result is for
  // reading in the log, not for parsing back.
  std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  return text;
}

// The classic printed form of raw bytes: "<30313233 34>".
std::string describeBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr size_t kGroup = 4;
  std::string out = "<";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % kGroup == 0) out += ' ';
    // char may be signed; without the cast a byte of 0x80 or more would give a negative index into
    // kHex.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out + '>';
}

bool isValidUtf8(std::string_view bytes) {
  return QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

// nullopt means the file couldn't be read, while an empty file gives an empty string.
std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// write() may take only part of the data, so the loop goes on with the rest, and it retries when a
// signal interrupts the call. On failure some bytes may already be in the file.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// An empty file counts as ended, so no blank line is added. The descriptor must be readable for
// pread, and the seek leaves its offset at the end, where the caller then writes the missing
// break.
bool endsWithLineBreak(int fd) {
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0) return true;
  char last = 0;
  return ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
}

// Keeps the last 1/divisor of the text, starting with a whole line (or a
// whole UTF-8 character when the kept part has no line break).
std::string trimmedText(const std::string& data) {
  const size_t size = data.size();
  // Makes the kept part smaller than one chunk whatever the size. With a chunk of 100 and 250
  // bytes the divisor is 3, so 83 bytes are kept from offset 167, before the start moves on to a
  // whole line.
  const size_t divisor = size / static_cast<size_t>(WdSDKFlowLogManager::kTrimChunkBytes) + 1;
  size_t start = size - size / divisor;
  const size_t lineBreak = data.find('\n', start);
  if (lineBreak != std::string::npos) {
    start = lineBreak + 1;
  } else {
    while (start < size && (static_cast<unsigned char>(data[start]) & 0xC0) == 0x80) ++start;
  }
  return data.substr(start);
}

bool trimFile(const std::string& path) {
  const auto data = readWholeFile(path);
  if (!data) return false;
  const std::string kept = trimmedText(*data);
  // Written beside the original, so the rename stays on one file system and swaps the file in a
  // single step; an error before that leaves the log as it was. A leftover temporary still has the
  // log prefix and falls to the sweep.
  const std::string temporary = path + ".trim";
  {
    // The enclosing scope closes the stream, which flushes its buffer before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(kept.data(), static_cast<std::streamsize>(kept.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

// Linux keeps a creation (birth) time only on some file systems; the
// modification time stands in where it has none.
std::optional<int64_t> fileDateMs(const std::string& path) {
  struct statx info {};
  // A symbolic link is dated by itself, not by its target.
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) {
    return std::nullopt;
  }
  // statx can succeed without filling every requested field; the mask tells which ones hold real
  // values.
  if (!(info.stx_mask & (STATX_BTIME | STATX_MTIME))) return std::nullopt;
  const struct statx_timestamp& stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  return static_cast<int64_t>(stamp.tv_sec) * kMillisPerSecond + stamp.tv_nsec / 1000000;
}

// Admits only a bare name, which keeps deleteFile inside the log folder: "a/b" and ".." are
// refused. A NUL byte is refused because the system call would end the path there.
bool isPlainLogFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Guarded<WdSDKFlowLogManager::CrashReportHandler>& crashReportHandler() {
  // Built on first use, so setting or reading the handler doesn't depend on the order in which
  // static objects are initialised.
  static Guarded<WdSDKFlowLogManager::CrashReportHandler> handler;
  return handler;
}

}  // namespace

namespace {

// Set once the manager exists: an application's start and end never make it.
std::atomic<WdSDKFlowLogManager*> flowLogInstanceMade{nullptr};

void flowLogOnAppClosing() {
  if (WdSDKFlowLogManager* log = flowLogInstanceMade.load()) log->applicationWillClose();
}

// Runs in every QCoreApplication constructor and asks to hear of that
// application's destruction, which comes before main() returns and so
// before any static object or Qt global is destroyed.
void flowLogOnAppStarted() {
  if (WdSDKFlowLogManager* log = flowLogInstanceMade.load()) log->applicationDidStart();
  qAddPostRoutine(flowLogOnAppClosing);
}
Q_COREAPP_STARTUP_FUNCTION(flowLogOnAppStarted)

}  // namespace

WdSDKFlowLogManager& WdSDKFlowLogManager::sharedInstance() {
  static WdSDKFlowLogManager* instance = [] {
    // Never deleted, so queued blocks that capture this stay valid. The pointer is published only
    // after the constructor returns, and the hooks never see a half-built manager.
    auto* made = new WdSDKFlowLogManager();  // lives for the process
    flowLogInstanceMade.store(made);
    return made;
  }();
  return *instance;
}

// The sweep is the first block queued, so expired files are removed before the first log opens.
WdSDKFlowLogManager::WdSDKFlowLogManager() : serialQueue_(platform::dispatch::createSerialQueue(kQueueLabel)) {
  sweepExpiredLogFiles();
}

void WdSDKFlowLogManager::async(platform::dispatch::Queue::Block block) {
  // Dropped blocks are released after the lock is let go.
  std::lock_guard<std::mutex> lock(acceptMutex_);
  // The check and the post share one lock, so closing can't slip between them: a block is either
  // queued before closed_ is set or dropped without notice.
  if (closed_) return;
  // Raised for each block so that drainQueue can tell whether more were added while it waited.
  queued_.fetch_add(1);
  serialQueue_->async(std::move(block));
}

// The queue's thread is detached: left running, a backlog (a loaded machine
// falls behind by many entries) would be written while exit() destroys what
// an entry reads (clock hooks, Qt's logging), from another thread.
void WdSDKFlowLogManager::applicationWillClose() {
  {
    // The lock must be released before draining. Running blocks may call async themselves and
    // would wait for acceptMutex_ while this thread waits for them.
    std::lock_guard<std::mutex> lock(acceptMutex_);
    closed_ = true;
  }
  drainQueue();
}

void WdSDKFlowLogManager::applicationDidStart() {
  std::lock_guard<std::mutex> lock(acceptMutex_);
  // Accepts blocks again when a second application object is made in the same process.
  closed_ = false;
}

void WdSDKFlowLogManager::flushForTesting() { drainQueue(); }

// The empty sync block returns once everything queued before it has run, but those blocks may have
// queued others, so it repeats until the count stands still. If 3 is seen and the open block adds
// its info entry, the count reads 4 and another round follows.
void WdSDKFlowLogManager::drainQueue() {
  uint64_t seen = 0;
  do {
    seen = queued_.load();
    serialQueue_->sync([] {});
  } while (queued_.load() != seen);
}

// --- Files ---

void WdSDKFlowLogManager::openFileAndStart() {
  async([this] { openFileOnQueue(); });
}

void WdSDKFlowLogManager::closeFileAndEnd() { closeUploadAndEnd(true); }

void WdSDKFlowLogManager::closeUploadAndEnd(bool ending) {
  async([this, ending] { closeUploadAndEndOnQueue(ending); });
}

// A file that is still open is only closed here, neither zipped nor uploaded. If the folder or the
// open fails, fd_ stays -1, entries are dropped and the path callback isn't run.
void WdSDKFlowLogManager::openFileOnQueue() {
  closeHandleOnQueue();
  const std::string name = kLogFilePrefix + fileStamp();
  const std::string folder = basePath();
  std::error_code ec;
  // Nothing iterates this listing; constructing it tests that the folder can be read.
  fs::directory_iterator listing(folder.empty() ? fs::path() : fs::path(folder), ec);
  if (folder.empty() || ec) {
    nslog("checkAndManagerPath - error " + (ec ? ec.message() : std::string("no log folder")));
    return;
  }
  // Only queues the entry. It runs after this block, when the new file is open, and so lands in
  // that file.
  insertInfoLog("[mac-rtc][mac-mervo] basePath\xEF\xBC\x9A" + folder);

  const std::string path = folder + '/' + name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    txtPath_ = path;
    zipPath_ = path + kZipExtension;
  }
  const bool reopened = fs::exists(path, ec);
  // True when an earlier file was opened in the same second. It is opened for reading too, because
  // endsWithLineBreak reads its last byte; a new file needs write access only.
  if (reopened) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    nslog("重新连接日志文件 - path:\n" + path);
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    nslog("打开新的日志文件 - path:\n" + path);
  }
  if (fd_ < 0) {
    nslog("checkAndManagerPath - error " + std::string(std::strerror(errno)));
    return;
  }
  // A file closed earlier in the same second ends with its end line; the
  // next entry still starts a line of its own.
  if (reopened && !endsWithLineBreak(fd_)) writeAll(fd_, "\n");
  // Counts entries since this open, so lines already in a reopened file aren't included.
  logCount_.store(0);
  PathReadyCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set by the first successful open and kept afterwards.
    if (logDir_.empty()) logDir_ = folder;
    callback = pathReadyCallback_;
  }
  // Posted to the main queue with mutex_ released, so the callback may call the getters and
  // setters that take that lock.
  if (callback) platform::dispatch::mainQueue()->async(callback);
}

void WdSDKFlowLogManager::closeHandleOnQueue() {
  if (fd_ < 0) return;
  ::close(fd_);
  // -1 is the mark for "no file" that the other queue methods test, and it makes a second close
  // harmless.
  fd_ = -1;
}

bool WdSDKFlowLogManager::appendOnQueue(const std::string& line) {
  // Moves to the end before each write, as a reopened file starts at offset 0.
  if (::lseek(fd_, 0, SEEK_END) < 0) {
    // Saved at once, because the next lseek may overwrite errno.
    const int error = errno;
    const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
    nslog("seekToEndOfFile报错, error - " + std::string(std::strerror(error)) + ", offset - " +
          std::to_string(offset < 0 ? 0 : static_cast<unsigned long long>(offset)));
    return false;
  }
  return writeAll(fd_, line);
}

void WdSDKFlowLogManager::closeUploadAndEndOnQueue(bool ending) {
  // Recorded even when no file is open, so insertExceptionInfo sees that an end was already asked
  // for.
  isEnding_.store(ending);
  if (fd_ < 0) return;
  // Written without a line feed, which is why a file reopened in the same second is checked for
  // one.
  appendOnQueue("[INFO]" + timeField() + " : ending");
  const std::string txt = txtPath();
  const std::string zip = zipPath();
  std::error_code ec;
  // A file name reused within the same second could still have an archive from the earlier close.
  fs::remove(zip, ec);
  // Must precede the trim: trimFile replaces the file by renaming, and an open descriptor would go
  // on pointing at the old one.
  closeHandleOnQueue();

  const auto size = fs::file_size(txt, ec);
  // Test ec first, since on failure file_size returns the largest possible value, which would pass
  // the threshold. If trimming fails, the untrimmed file is zipped. The text file stays on disk in
  // either case.
  if (!ec && size >= static_cast<uintmax_t>(kTrimThresholdBytes)) trimFile(txt);
  std::string zipError;
  if (ZipArchiver::createZipFileAtPath(zip, txt, &zipError)) {
    uploadOnQueue(zip);
  } else {
    nslog("zip log file failed: " + zipError);
  }
  logCount_.store(0);
  // The next file opens in this same step: entries queued meanwhile land in it.
  if (!ending) openFileOnQueue();
}

void WdSDKFlowLogManager::uploadOnQueue(const std::string& zip) {
  const uint64_t uploadId = nextUploadId_++;
  auto request = WdMHttpRequest::create();
  // Keeps the request alive until its own reply erases it by id, so several uploads can be pending
  // at once. req_ only exposes the latest.
  uploads_[uploadId] = request;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    req_ = request;
  }
  json fields = json::object();
  fields["uploadType"] = "1";
  fields["deviceType"] = "5";
  // A request of its own per upload: a shared one would hand an earlier
  // upload's reply to the later archive.
  request->uploadFileRequestUrl(
      kUploadPath, zip, kUploadFileName, fields, [](double) {},
      [this, zip, uploadId](const QByteArray& body) {
        // Copied because the block outlives this callback. If the intake has closed by then, the
        // block is dropped and the archive stays on disk.
        std::string bytes = body.toStdString();
        // File work stays off the main thread.
        async([this, zip, uploadId, bytes = std::move(bytes)] { handleUploadReplyOnQueue(zip, uploadId, bytes); });
      });
}

void WdSDKFlowLogManager::handleUploadReplyOnQueue(const std::string& zip, uint64_t uploadId,
                                                   const std::string& body) {
  uploads_.erase(uploadId);
  // Stays false unless a reply proves acceptance, so bytes that aren't UTF-8, text that isn't a
  // JSON object or a different code all keep the archive.
  bool accepted = false;
  // Nested too deep it reads as no JSON reply: logged, the archive kept.
  (void)wdsdk_refuseDeepJson(body, "uploadLogZip 上传动作完成，返回值");
  if (isValidUtf8(body)) {
    std::optional<json> reply = wdsdk_objectFromJSONString(body);
    std::optional<std::string> replyText;
    // Only the masked copy is logged; the result code below is read from the unmasked reply.
    if (reply) replyText = wdsdk_toJSONString1(masked(*reply));
    const std::string shown = orNull(replyText);
    WdSDKCommonTool::writeJsonStringToFile("日志 " + zip + " \n上传结果 " + shown, kUploadResultFileName);
    nslog("uploadLogZip 上传动作完成，返回值 - " + shown);
    if (reply) {
      const json code = WdSDKCommonTool::returnCode(WdSDKCommonTool::exceptionalDataFilter(*reply));
      // The code must be a string; a number with the same digits doesn't count as accepted.
      accepted = code.is_string() && code.get<std::string>() == kUploadSuccessCode;
    }
    // Only an accepted archive goes; any other outcome leaves it to the sweep.
    std::error_code ec;
    if (accepted && fs::exists(zip, ec)) {
      fs::remove(zip, ec);
      const std::string text = "日志上传后删除 " + zip + " \n错误 " + (ec ? ec.message() : std::string(kNullText));
      nslog(text);
      WdSDKCommonTool::writeJsonStringToFile(text, kDeletionResultFileName);
    }
  } else {
    // Bytes that aren't valid UTF-8 can't be logged as text, so they are shown in hex.
    const std::string raw = describeBytes(body);
    nslog("uploadLogZip 上传失败，返回值 - " + raw);
    WdSDKCommonTool::writeJsonStringToFile("日志 " + zip + " \n上传结果 " + raw, kUploadResultFileName);
  }
  UploadFinishedCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = uploadFinishedCallback_;
  }
  // Runs on the log queue, unlike the path callback, which goes to the main queue. An accepted
  // archive may already be deleted by the time its path arrives here.
  if (callback) callback(zip, accepted);
}

// --- Entries ---

void WdSDKFlowLogManager::insertInfoLog(const std::string& text) { insertLog(text, kLogTypeInfo); }
void WdSDKFlowLogManager::insertLogForSDK(const std::string& text) { insertLog(text, kLogTypeDebug); }
void WdSDKFlowLogManager::insertWarnLog(const std::string& text) { insertLog(text, kLogTypeWarn); }
void WdSDKFlowLogManager::insertErrorLog(const std::string& text) { insertLog(text, kLogTypeError); }

void WdSDKFlowLogManager::nslogAndInsertInfoLog(const std::string& text) {
  // With debug mode on and a file open, the text reaches the console twice: now, and again inside
  // the full line when the queue writes it.
  nslog(text);
  insertInfoLog(text);
}

void WdSDKFlowLogManager::nslogAndInsertWarnLog(const std::string& text) {
  nslog(text);
  insertWarnLog(text);
}

void WdSDKFlowLogManager::nslogAndInsertErrorLog(const std::string& text) {
  nslog(text);
  insertErrorLog(text);
}

void WdSDKFlowLogManager::insertLog(const std::string& text, int type) {
  async([this, text, type] { insertLogOnQueue(text, type); });
}

// Makes two entries: the text with the given type and the JSON as debug. Another thread's entry
// can fall between them. Masking happens on the caller's thread, before anything is queued.
void WdSDKFlowLogManager::insertLog(const std::string& text, const json& dic, int type) {
  insertLog(text, type);
  if (dic.is_null()) return;
  const json shown = masked(dic);
  std::optional<std::string> pretty = wdsdk_toJSONString(shown);
  // Written only when the pretty form is refused; a text that is no UTF-8
  // must not throw out of the caller.
  if (!pretty) pretty = shown.dump(2, ' ', false, json::error_handler_t::replace);
  insertLog(*pretty, kLogTypeDebug);
}

void WdSDKFlowLogManager::insertLogOnQueue(const std::string& text, int type) {
  if (fd_ < 0) return;
  const std::string line = buildLine(text, type);
  nslog("[写入文件日志]" + line + " - log count: " + std::to_string(logCount_.load()));
  // A failed write loses the entry and doesn't count it.
  if (!appendOnQueue(line)) return;
  // fetch_add returns the old count, hence the + 1. With a limit of 100, the 101st entry is still
  // written and then closes the file. The next file opens within this same block, so later entries
  // go there.
  if (logCount_.fetch_add(1) + 1 > kMaxEntriesPerFile) closeUploadAndEndOnQueue(false);
}

void WdSDKFlowLogManager::nslog(const std::string& text) {
  if (QvMeetingSdkConfig::shared().debugMode()) flowLogConsole(text);
}

// Address, parameters and reply are all masked before they go to the file or the console.
// Parameters that are neither object nor array, or that can't be turned into text, are shown as
// {}.
void WdSDKFlowLogManager::inserDebugLog(const std::string& url, const json& parma, const std::string& returnInfo) {
  std::string parameterText;
  if (parma.is_object() || parma.is_array()) parameterText = wdsdk_toJSONString1(masked(parma)).value_or("");
  if (parameterText.empty()) parameterText = json::object().dump();
  const std::string text = "url - " + WdSDKLogMasker::maskedURL(url) + " parma - " + withoutBlanks(parameterText) +
                           " returnInfo - " + withoutBlanks(WdSDKLogMasker::maskedText(returnInfo));
  for (const char* exchange : kFileLoggedExchanges) {
    // Matches the name anywhere in the address, query included.
    if (url.find(exchange) != std::string::npos) {
      insertInfoLog(text);
      return;
    }
  }
  nslog(text);
}

// --- Crashes ---

void WdSDKFlowLogManager::uploadCrashReportInfo(const std::string& text) {
  // Printed even when debug mode is off, and before the handler is looked up.
  flowLogConsole(text);
  if (auto handler = crashReportHandler().get()) handler(text);
}

void WdSDKFlowLogManager::setCrashReportHandler(CrashReportHandler handler) {
  crashReportHandler().set(std::move(handler));
}

// Writes name, reason, user info and each stack symbol as separate entries, since line breaks
// inside one entry would be escaped. The closing step only queues the zip and upload, so this
// returns before they are done.
void WdSDKFlowLogManager::insertExceptionInfo(const WdSDKExceptionInfo& exception) {
  logApplicationLoadAddr();
  std::vector<std::string> items = {exception.name, exception.reason, exception.userInfo};
  items.insert(items.end(), exception.callStackSymbols.begin(), exception.callStackSymbols.end());
  for (const std::string& item : items) insertInfoLog("[mac-exception] " + item);
  // Avoids queuing a second close when an end has already begun.
  if (!isEnding_.load()) closeFileAndEnd();
}

// The executable may be loaded at a different address on each run. Subtracting this value from a
// raw stack address gives an offset that can be compared between runs.
void WdSDKFlowLogManager::logApplicationLoadAddr() {
  char text[64];
  std::snprintf(text, sizeof text, "[mac-laddr] 0x%lX", static_cast<unsigned long>(getLoadAddress()));
  insertInfoLog(text);
}

uintptr_t WdSDKFlowLogManager::getLoadAddress() {
  uintptr_t address = 0;
  // The first object listed is the main executable; its first loadable
  // segment is where it starts in memory.
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            *static_cast<uintptr_t*>(data) = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
            break;
          }
        }
        // A non-zero return stops the walk after the first object. The address stays 0 if that
        // object has no loadable segment.
        return 1;
      },
      &address);
  return address;
}

// --- Folder ---

std::string WdSDKFlowLogManager::basePath() {
  // Creates the folder on demand and returns an empty string if that fails, so test for empty
  // before building a path from it.
  const std::string folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + kLogsFolder;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return folder;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    qWarning().noquote() << QStringLiteral("Error creating log directory: %1")
                                .arg(QString::fromStdString(ec ? ec.message() : std::string("not a folder")));
    return {};
  }
  flowLogConsole("create log directory succeed");
  return folder;
}

std::string WdSDKFlowLogManager::logDir() {
  std::lock_guard<std::mutex> lock(mutex_);
  return logDir_;
}

void WdSDKFlowLogManager::openLogDir() {
  const std::string folder = sharedInstance().logDir();
  // Empty until a file has been opened successfully; nothing is shown before that.
  if (folder.empty()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

void WdSDKFlowLogManager::deleteFile(const std::string& name) {
  if (!isPlainLogFileName(name)) return;
  const std::string folder = basePath();
  if (folder.empty()) return;
  std::error_code ec;
  // remove() returns false without an error when the file doesn't exist, so only a real deletion
  // is logged.
  if (fs::remove(folder + '/' + name, ec) && !ec) nslog("deleteFile name - " + name);
}

// Reads the file once and then removes it, so a second call finds nothing. A missing file gives an
// empty string, content that isn't UTF-8 gives nullopt, and other content gives its first
// character. File work runs on the caller's thread, not on the queue.
std::optional<std::string> WdSDKFlowLogManager::getUpdateInfo() {
  const std::string path = basePath() + '/' + kUpdateInfoFileName;
  insertInfoLog("[mac-rtc][mac-mervo] updateInfo 路径:" + path);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    insertInfoLog("[mac-rtc][mac-mervo] updateInfo :不存在该文件");
    return std::string();
  }
  // A read error is treated like an empty file.
  const std::string data = readWholeFile(path).value_or(std::string());
  insertInfoLog("[mac-rtc][mac-mervo] updateInfo 数据:" + describeBytes(data));
  std::optional<std::string> text;
  qsizetype length = 0;
  QString decoded;
  if (isValidUtf8(data)) {
    decoded = QString::fromUtf8(data.data(), static_cast<qsizetype>(data.size()));
    // Counted in UTF-16 units, so a character outside the basic plane counts as 2.
    length = decoded.size();
    text = data;
  }
  insertInfoLog("[mac-rtc][mac-mervo] updateInfo 字符串值:" + (text ? *text : std::string(kNullText)) +
                " 长度:" + std::to_string(length));
  // Cuts longer text down to its first character, "2abc" to "2"; text of a single unit or none is
  // returned as it is.
  if (length > 1) {
    // The first character, kept whole when it needs two UTF-16 units.
    text = decoded.left(decoded.at(0).isHighSurrogate() ? 2 : 1).toStdString();
  }
  fs::remove(path, ec);
  if (ec) {
    insertInfoLog("[mac-rtc][mac-mervo] updateInfo 数据已读-移除文件报错:" + ec.message());
  } else {
    insertInfoLog("[mac-rtc][mac-mervo] updateInfo 数据已读-移除文件");
  }
  return text;
}

void WdSDKFlowLogManager::sweepExpiredLogFiles() {
  async([this] { sweepOnQueue(); });
}

void WdSDKFlowLogManager::sweepOnQueue() {
  const std::string folder = basePath();
  std::error_code ec;
  fs::directory_iterator listing(folder.empty() ? fs::path() : fs::path(folder), ec);
  if (folder.empty() || ec) {
    flowLogConsole(" enumate files fail " + (ec ? ec.message() : std::string("no log folder")));
    return;
  }
  const double nowMs = static_cast<double>(wallClockNowMs());
  for (const fs::directory_entry& entry : listing) {
    const std::string name = entry.path().filename().string();
    // Archives and trim leftovers carry the same prefix and are swept too; names without it are
    // left alone.
    if (!name.starts_with(kLogFilePrefix)) continue;
    const auto dateMs = fileDateMs(entry.path().string());
    if (!dateMs) continue;
    // The absolute difference also removes files dated too far in the future, as after the clock
    // was set back. A file exactly at the limit is kept.
    if (std::fabs(nowMs - static_cast<double>(*dateMs)) <= static_cast<double>(kRetentionSeconds * kMillisPerSecond)) {
      continue;
    }
    // A separate error code per file, so one failed removal doesn't stop the sweep.
    std::error_code removeError;
    fs::remove(entry.path(), removeError);
    if (removeError) flowLogConsole("remove log: 0 " + removeError.message());
  }
}

int64_t WdSDKFlowLogManager::meetingLogTimes() {
  const int64_t times = platform::foundation::UserDefaults::standard().integerForKey(kMeetingLogTimesKey);
  // A missing, zero or negative value reads as 1, and that 1 is stored, so this getter can write
  // to the defaults.
  if (times > 0) return times;
  setMeetingLogTimes(1);
  return 1;
}

void WdSDKFlowLogManager::setMeetingLogTimes(int64_t value) {
  auto& defaults = platform::foundation::UserDefaults::standard();
  defaults.setInteger(kMeetingLogTimesKey, value);
  defaults.synchronize();
}

// --- State ---

std::string WdSDKFlowLogManager::txtPath() const {
  // Returns a copy made under the lock, because the queue can assign a new path at any time. The
  // accessors below follow the same pattern.
  std::lock_guard<std::mutex> lock(mutex_);
  return txtPath_;
}

std::string WdSDKFlowLogManager::zipPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return zipPath_;
}

WdSDKFlowLogManager::PathReadyCallback WdSDKFlowLogManager::pathReadyCallback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pathReadyCallback_;
}

void WdSDKFlowLogManager::setPathReadyCallback(PathReadyCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  pathReadyCallback_ = std::move(callback);
}

void WdSDKFlowLogManager::setUploadFinishedCallback(UploadFinishedCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  uploadFinishedCallback_ = std::move(callback);
}

std::shared_ptr<WdMHttpRequest> WdSDKFlowLogManager::req() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The most recent upload's request, or null before the first; it remains set after the reply has
  // arrived.
  return req_;
}
