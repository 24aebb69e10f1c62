/*
 * Mirrors the PulseAudio server's sinks and sources into a table of devices, and carries volume,
 * mute, default-device and stream requests back to it. libpulse callbacks on the mainloop thread
 * fill raw records, and a rebuild turns them into the table and compares it with the last one.
 * Differences become events, which a separate notifier thread delivers. Writes wait for the
 * server's answer and update the records before returning. Streams add an I/O thread that
 * exchanges fixed-size float cycles with the caller. Locks nest one way: the mainloop lock first,
 * then the table mutex or a stream's own mutex.
 */
#include "platform/audio/pulse/pulse_connection.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::audio {

namespace {

// A device's I/O thread runs ahead of ordinary work, as the system's audio
// threads do: a cycle that comes late leaves a gap the listener hears. A
// modest real-time priority where the process may take one, else a higher
// nice value, else as it is.
void raiseAudioThreadPriority() {
  // pthread_setschedparam returns its error code, so any nonzero result falls through to the nice
  // value. On Linux setpriority with a thread id changes that one thread and not the whole
  // process. Its result is ignored, because the thread works at its old priority too.
  sched_param param{};
  param.sched_priority = 5;
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A missing key reads as an empty string, so callers compare the result with a literal and need no
// separate check.
std::string property(const std::map<std::string, std::string>& properties, const char* key) {
  const auto it = properties.find(key);
  return it == properties.end() ? std::string() : it->second;
}

// pa_proplist_gets gives null for a value that is not valid text. Such an entry is left out, so
// binary properties do not reach the map.
std::map<std::string, std::string> propertiesOf(pa_proplist* list) {
  std::map<std::string, std::string> out;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(list, &state)) {
    if (const char* value = pa_proplist_gets(list, key)) out[key] = value;
  }
  return out;
}

// Divides the raw PulseAudio value by PA_VOLUME_NORM (65536) without a loudness curve: 32768 gives
// 0.5, and amplified volumes give more than 1. raw() is the inverse, so the two must keep the same
// scale.
std::vector<float> scalars(const pa_cvolume& volume) {
  std::vector<float> out;
  for (uint8_t i = 0; i < volume.channels; ++i)
    out.push_back(static_cast<float>(volume.values[i]) / static_cast<float>(PA_VOLUME_NORM));
  return out;
}

// Scalar to PulseAudio volume: 0.5 gives 32768 and 1.0 gives 65536.
pa_volume_t raw(float scalar) {
  // Written as a negated comparison so that NaN, for which every ordering test is false, ends up
  // muted along with zero and negative values.
  if (!(scalar > 0.0f)) return PA_VOLUME_MUTED;
  const double value = std::round(static_cast<double>(scalar) * PA_VOLUME_NORM);
  // The clamp happens while the value is still a double. Converting a double that does not fit the
  // integer type, infinity included, would be undefined.
  return static_cast<pa_volume_t>(std::min<double>(value, PA_VOLUME_MAX));
}

struct SinkRecord {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
  PulseDeviceTraits traits;
  pa_sample_spec spec{};
  pa_cvolume volume{};
  bool mute = false;
  // Index of the source that records this sink's output. rebuildLocked looks it up among the
  // sources to give a loopback device its input side.
  uint32_t monitorIndex = PA_INVALID_INDEX;
  std::string monitorName;
};

struct SourceRecord {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
  PulseDeviceTraits traits;
  pa_sample_spec spec{};
  pa_cvolume volume{};
  bool mute = false;
  // The sink this source monitors, or PA_INVALID_INDEX for a real input. Sources with a valid
  // value here do not become devices of their own.
  uint32_t monitorOf = PA_INVALID_INDEX;
};

// A template because pa_sink_info and pa_source_info are unrelated types that share these field
// names. The port, its strings and the driver may be null, and then the trait stays empty.
template <typename Info>
PulseDeviceTraits traitsOf(const Info* info) {
  PulseDeviceTraits traits;
  traits.properties = propertiesOf(info->proplist);
  if (info->active_port != nullptr) {
    traits.activePortName = info->active_port->name != nullptr ? info->active_port->name : "";
    traits.activePortDescription = info->active_port->description != nullptr ? info->active_port->description : "";
  }
  if (info->driver != nullptr) traits.driver = info->driver;
  return traits;
}

}  // namespace

// Classifies from the most specific evidence to the least: loopback, combine module, active port,
// then bus. The order decides the overlaps: an HDMI port on a PCI card gives "hdmi" and not
// "bltn", because the port is tested before the bus. Without a match the result is 0.
uint32_t pulseTransportType(const PulseDeviceTraits& traits, bool loopback) {
  if (loopback) return pulseFourCC("virt");
  // A combine sink says class "filter" and no bus, as the remap sources and
  // sinks do, so only its module tells it apart.
  const std::string driver = traits.driver.substr(traits.driver.rfind('/') + 1);
  if (driver == "module-combine-sink.c") return pulseFourCC("grup");
  const std::string portName = lower(traits.activePortName);
  const std::string portDescription = lower(traits.activePortDescription);
  // ALSA calls its digital video ports "hdmi-output-N", "HDMI / DisplayPort":
  // such a port counts as HDMI, one that says DisplayPort alone as DisplayPort.
  const std::string port = portName + " " + portDescription;
  // A description such as "HDMI / DisplayPort" contains both words, so this test has to come
  // before the DisplayPort one.
  if (port.find("hdmi") != std::string::npos) return pulseFourCC("hdmi");
  if (port.find("displayport") != std::string::npos) return pulseFourCC("dprt");
  const std::string bus = lower(property(traits.properties, "device.bus"));
  const std::string api = lower(property(traits.properties, "device.api"));
  const std::string formFactor = lower(property(traits.properties, "device.form_factor"));
  // The code is four characters long, so the trailing space belongs to it.
  if (bus == "usb") return pulseFourCC("usb ");
  if (bus == "bluetooth" || api == "bluez") return pulseFourCC("blue");
  if (bus == "pci" || bus == "internal" || formFactor == "internal") return pulseFourCC("bltn");
  return 0;
}

// --- the connection's state ------------------------------------------------

struct PulseConnection::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // Under the mainloop lock.
  bool contextReady = false;
  // Set once and not cleared here: a lost connection stays lost for the life of this object, and
  // waits and writes give up on it.
  bool contextFailed = false;
  // Answers still expected from the first server, sink and source queries. connect() waits for
  // this to reach zero.
  int initialPending = 0;
  // False while the first queries are being collected: their answers are stored and counted, but
  // no rebuild follows. Once true, an incoming record rebuilds the table and its differences are
  // reported.
  bool synced = false;

  // The table; taken after the mainloop lock, never before it.
  mutable std::mutex tableMutex;
  // Raw records by PulseAudio index, as the server last described them or as an accepted write
  // changed them. The table below is derived from these, so a change belongs here, followed by a
  // rebuild.
  std::map<uint32_t, SinkRecord> sinks;
  std::map<uint32_t, SourceRecord> sources;
  std::string defaultSinkName;
  std::string defaultSourceName;
  // The bool is part of the key because sinks and sources are numbered separately: sink 0 and
  // source 0 can exist together and need different ids. Entries stay after a device has gone.
  std::map<std::pair<bool, uint32_t>, uint32_t> ids;  // (sink?, PulseAudio index) -> device id
  uint32_t nextId = kFirstDeviceId;
  // The published view, sorted by id. It is replaced as a whole together with the two defaults
  // below, where 0 means that no device matches.
  std::vector<Device> table;
  uint32_t defaultInput = 0;
  uint32_t defaultOutput = 0;
  // Atomic because connected() reads it without taking a lock.
  std::atomic<bool> connected{false};

  // Notification thread.
  std::mutex eventMutex;
  std::condition_variable eventReady;
  std::deque<std::vector<Event>> events;
  bool stopping = false;
  std::thread notifier;
  // Held while the handler runs, which lets setEventCallback wait for a running handler to finish.
  std::mutex callbackMutex;
  EventCallback callback;

  ~Impl();
  void runNotifier();
  void post(std::vector<Event> batch);
  uint32_t idFor(bool sink, uint32_t index);
  void rebuildLocked(std::vector<Event>* out);
  void rebuild();

  // Waits on the mainloop (locked by the caller) until `done` holds, the
  // context fails or the bound passes.
  template <typename Done>
  bool waitLocked(Done done, int boundMs);

  // Runs `visit` on the source (or sink) entry of that PulseAudio index;
  // false when it is gone. The caller holds the table lock.
  template <typename Visit>
  bool withRecordLocked(bool source, uint32_t index, Visit visit) {
    if (source) {
      const auto r = sources.find(index);
      if (r == sources.end()) return false;
      visit(r->second);
    } else {
      const auto r = sinks.find(index);
      if (r == sinks.end()) return false;
      visit(r->second);
    }
    return true;
  }

  static void contextState(pa_context* c, void* self);
  // Touched only on the loop thread.
  bool loopPriorityRaised = false;
  static void subscribed(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* self);
  static void serverInfo(pa_context* c, const pa_server_info* info, void* self);
  static void sinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* self);
  static void sourceInfo(pa_context* c, const pa_source_info* info, int eol, void* self);
  void storeSink(const pa_sink_info* info);
  void storeSource(const pa_source_info* info);
};

namespace {

struct BoundTimer {
  // Needs no atomic: the timer callback runs on the loop thread with the mainloop lock held, and
  // the waiter reads the flag under that same lock.
  bool expired = false;
  pa_threaded_mainloop* loop = nullptr;
};

void boundExpired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* timer = static_cast<BoundTimer*>(userdata);
  timer->expired = true;
  pa_threaded_mainloop_signal(timer->loop, 0);
}

}  // namespace

// Must not run on the loop thread, which would then wait for callbacks that it has to dispatch
// itself. pa_threaded_mainloop_wait releases the lock while it sleeps, and a signal wakes the
// loop's waiters whatever they wait for, hence the re-check in a loop.
template <typename Done>
bool PulseConnection::Impl::waitLocked(Done done, int boundMs) {
  if (done()) return true;
  BoundTimer timer;
  timer.loop = loop;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
  struct timeval when;
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(boundMs) * PA_USEC_PER_MSEC);
  pa_time_event* event = api->time_new(api, &when, boundExpired, &timer);
  while (!done() && !timer.expired && !contextFailed) pa_threaded_mainloop_wait(loop);
  // The timer event points at a local variable, so it has to be freed before this function
  // returns.
  api->time_free(event);
  // Asks again instead of reporting the timer, since the condition may have come true in the same
  // wake-up as the timeout.
  return done();
}

// The notifier is joined first, so no handler runs during the rest of the teardown and batches
// still queued are dropped. Because of that join, the connection must not be destroyed from inside
// an event handler.
PulseConnection::Impl::~Impl() {
  {
    std::lock_guard<std::mutex> lock(eventMutex);
    stopping = true;
  }
  eventReady.notify_all();
  if (notifier.joinable()) notifier.join();
  if (loop != nullptr) {
    pa_threaded_mainloop_lock(loop);
    if (context != nullptr) {
      // Disconnecting changes the context's state, which would call contextState and rebuild the
      // table in the middle of destruction. Clearing the callbacks first prevents that.
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    pa_threaded_mainloop_unlock(loop);
    // pa_threaded_mainloop_stop waits for the loop thread to end, and that thread may still need
    // the lock. It is therefore called after the unlock.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
}

// Runs handlers on a thread of their own, so a slow handler holds up neither the mainloop nor
// post(), and may itself make writes that wait for the server.
void PulseConnection::Impl::runNotifier() {
  std::unique_lock<std::mutex> lock(eventMutex);
  for (;;) {
    eventReady.wait(lock, [&] { return stopping || !events.empty(); });
    // Tested before the queue, so stopping wins over batches that have not been delivered.
    if (stopping) return;
    std::vector<Event> batch = std::move(events.front());
    events.pop_front();
    lock.unlock();
    {
      std::lock_guard<std::mutex> guard(callbackMutex);
      // A copy, because the handler may call setEventCallback and replace the stored function
      // while it is being executed.
      EventCallback handler = callback;
      if (handler) handler(batch);
    }
    lock.lock();
  }
}

void PulseConnection::Impl::post(std::vector<Event> batch) {
  // A rebuild that found no difference ends here, so handlers do not receive an empty batch.
  if (batch.empty()) return;
  {
    std::lock_guard<std::mutex> lock(eventMutex);
    events.push_back(std::move(batch));
  }
  eventReady.notify_one();
}

// The caller holds the table lock. With nextId at 5, a new sink 0 gets 5 and a new source 0 gets
// 6; asking again for either returns the same number and leaves nextId at 7.
uint32_t PulseConnection::Impl::idFor(bool sink, uint32_t index) {
  // PulseAudio never reuses an index while it runs, so a re-created device
  // gets a new id under the same name.
  const auto [it, added] = ids.try_emplace({sink, index}, nextId);
  if (added) ++nextId;
  return it->second;
}

// Derives the whole table from the records and, when `out` is given, lists what changed against
// the previous table. The caller holds the table lock. Passing null replaces the table silently,
// as for the first fill.
void PulseConnection::Impl::rebuildLocked(std::vector<Event>* out) {
  std::vector<Device> next;
  for (const auto& [index, sink] : sinks) {
    Device d;
    d.id = idFor(true, index);
    d.uid = sink.name;
    d.name = sink.description;
    // An "abstract" sink becomes one device with two sides: its output is the sink, and its input
    // is the sink's monitor source.
    d.loopback = property(sink.traits.properties, "device.class") == "abstract";
    d.transport = pulseTransportType(sink.traits, d.loopback);
    d.output = {true, sink.name, index, sink.spec.rate, sink.spec.channels, scalars(sink.volume), sink.mute};
    if (d.loopback) {
      const auto monitor = sources.find(sink.monitorIndex);
      if (monitor != sources.end()) {
        const SourceRecord& m = monitor->second;
        d.input = {true, m.name, m.index, m.spec.rate, m.spec.channels, scalars(m.volume), m.mute};
      } else {
        // The sink's record can be here before its monitor's. The input side is then filled from
        // the sink, at full volume (1.0 per channel) and unmuted, so the device has both sides
        // from the start. When the monitor arrives, its values may change but the device list does
        // not.
        pa_cvolume full;
        pa_cvolume_reset(&full, sink.spec.channels);
        d.input = {true, sink.monitorName, sink.monitorIndex, sink.spec.rate, sink.spec.channels, scalars(full), false};
      }
    }
    next.push_back(std::move(d));
  }
  for (const auto& [index, source] : sources) {
    if (source.monitorOf != PA_INVALID_INDEX) continue;  // monitors are no microphones
    Device d;
    d.id = idFor(false, index);
    d.uid = source.name;
    d.name = source.description;
    d.transport = pulseTransportType(source.traits, false);
    d.input = {true, source.name, index, source.spec.rate, source.spec.channels, scalars(source.volume), source.mute};
    next.push_back(std::move(d));
  }
  // The sort allows the position-by-position comparison with the old table below, which is sorted
  // the same way.
  std::sort(next.begin(), next.end(), [](const Device& a, const Device& b) { return a.id < b.id; });
  uint32_t nextInput = 0;
  uint32_t nextOutput = 0;
  // Defaults are matched by PulseAudio name. If the default source is the monitor of an ordinary
  // sink, no device carries that name as its input and the default input is 0; for a loopback
  // device the monitor's name does match.
  for (const Device& d : next) {
    if (d.input.present && !defaultSourceName.empty() && d.input.pulseName == defaultSourceName) nextInput = d.id;
    if (d.output.present && !defaultSinkName.empty() && d.output.pulseName == defaultSinkName) nextOutput = d.id;
  }

  if (out != nullptr) {
    // Equal sizes are not enough: when one device is replaced by another between two rebuilds, the
    // count stays the same but an id differs. A side that appears or disappears also counts as a
    // list change.
    bool listChanged = next.size() != table.size();
    for (size_t i = 0; !listChanged && i < next.size(); ++i)
      listChanged = next[i].id != table[i].id || next[i].input.present != table[i].input.present ||
                    next[i].output.present != table[i].output.present;
    if (listChanged) out->push_back({Change::DeviceList, 0, false});
    if (nextInput != defaultInput) out->push_back({Change::DefaultInput, 0, true});
    if (nextOutput != defaultOutput) out->push_back({Change::DefaultOutput, 0, false});
    for (const Device& d : next) {
      const auto old = std::find_if(table.begin(), table.end(), [&](const Device& o) { return o.id == d.id; });
      // A new device is covered by the list event, so its volume, mute and rate are not reported
      // as changes. The same goes for a side missing before or now.
      if (old == table.end()) continue;
      for (const bool input : {true, false}) {
        const Side& now = input ? d.input : d.output;
        const Side& was = input ? old->input : old->output;
        if (!now.present || !was.present) continue;
        if (now.volumes != was.volumes) out->push_back({Change::Volume, d.id, input});
        if (now.mute != was.mute) out->push_back({Change::Mute, d.id, input});
        if (now.rate != was.rate) out->push_back({Change::NominalRate, d.id, input});
      }
    }
  }
  // Replaced last, since the comparison above still reads the old table and defaults.
  table = std::move(next);
  defaultInput = nextInput;
  defaultOutput = nextOutput;
}

// Takes the table lock itself, so callers must have released it: the mutex is not recursive. The
// events are posted after the lock is dropped.
void PulseConnection::Impl::rebuild() {
  std::vector<Event> changes;
  {
    std::lock_guard<std::mutex> lock(tableMutex);
    rebuildLocked(synced ? &changes : nullptr);
  }
  post(std::move(changes));
}

void PulseConnection::Impl::contextState(pa_context* c, void* self) {
  auto* impl = static_cast<Impl*>(self);
  // The loop thread carries the server's wake-ups to the I/O threads; raised
  // from its first callback there, which needs no request queued into the
  // loop (libpulse drops such a request, unrun and unfreed, when the loop
  // ends first). The first change is reported on the connecting thread.
  if (!impl->loopPriorityRaised && pa_threaded_mainloop_in_thread(impl->loop)) {
    impl->loopPriorityRaised = true;
    raiseAudioThreadPriority();
  }
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      impl->contextReady = true;
      break;
    case PA_CONTEXT_FAILED:
    // Losing the server empties the records, and the rebuild then reports the devices and defaults
    // as gone. The ids map is kept, so numbers already given out are not handed to something else.
    case PA_CONTEXT_TERMINATED: {
      impl->contextFailed = true;
      impl->connected = false;
      {
        std::lock_guard<std::mutex> lock(impl->tableMutex);
        impl->sinks.clear();
        impl->sources.clear();
        impl->defaultSinkName.clear();
        impl->defaultSourceName.clear();
      }
      impl->rebuild();
      break;
    }
    default:
      break;
  }
  // Wakes connect(), which waits for the ready or failed flag set above.
  pa_threaded_mainloop_signal(impl->loop, 0);
}

// The event carries an index but no data. A removal is applied directly, while a new or changed
// object is queried and reaches the table through the info callbacks. A server event can mean a
// new default, so both default names are fetched again.
void PulseConnection::Impl::subscribed(pa_context* c, pa_subscription_event_type_t type, uint32_t index,
                                       void* self) {
  auto* impl = static_cast<Impl*>(self);
  const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  pa_operation* op = nullptr;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      {
        std::lock_guard<std::mutex> lock(impl->tableMutex);
        impl->sinks.erase(index);
      }
      impl->rebuild();
    } else {
      op = pa_context_get_sink_info_by_index(c, index, sinkInfo, self);
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      {
        std::lock_guard<std::mutex> lock(impl->tableMutex);
        impl->sources.erase(index);
      }
      impl->rebuild();
    } else {
      op = pa_context_get_source_info_by_index(c, index, sourceInfo, self);
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    op = pa_context_get_server_info(c, serverInfo, self);
  }
  // Dropping the reference does not cancel the query; its callback still runs.
  if (op != nullptr) pa_operation_unref(op);
}

void PulseConnection::Impl::serverInfo(pa_context*, const pa_server_info* info, void* self) {
  auto* impl = static_cast<Impl*>(self);
  if (info != nullptr) {
    std::lock_guard<std::mutex> lock(impl->tableMutex);
    impl->defaultSinkName = info->default_sink_name != nullptr ? info->default_sink_name : "";
    impl->defaultSourceName = info->default_source_name != nullptr ? info->default_source_name : "";
  }
  // The first answer is counted even when info is null, since connect() would otherwise wait its
  // full bound for it.
  if (impl->synced) {
    impl->rebuild();
  } else {
    --impl->initialPending;
    pa_threaded_mainloop_signal(impl->loop, 0);
  }
}

// Copies what is needed out of `info`, which belongs to libpulse and is valid only during the
// callback. The record is built before the lock is taken, so readers of the table wait just for
// the final store.
void PulseConnection::Impl::storeSink(const pa_sink_info* info) {
  SinkRecord r;
  r.index = info->index;
  r.name = info->name != nullptr ? info->name : "";
  r.description = info->description != nullptr ? info->description : "";
  r.traits = traitsOf(info);
  r.spec = info->sample_spec;
  r.volume = info->volume;
  r.mute = info->mute != 0;
  r.monitorIndex = info->monitor_source;
  r.monitorName = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
  std::lock_guard<std::mutex> lock(tableMutex);
  sinks[r.index] = std::move(r);
}

void PulseConnection::Impl::storeSource(const pa_source_info* info) {
  SourceRecord r;
  r.index = info->index;
  r.name = info->name != nullptr ? info->name : "";
  r.description = info->description != nullptr ? info->description : "";
  r.traits = traitsOf(info);
  r.spec = info->sample_spec;
  r.volume = info->volume;
  r.mute = info->mute != 0;
  // PA_INVALID_INDEX here marks a real input. rebuildLocked relies on that to tell inputs from
  // monitors.
  r.monitorOf = info->monitor_of_sink;
  std::lock_guard<std::mutex> lock(tableMutex);
  sources[r.index] = std::move(r);
}

// Called with eol 0 once per sink and then once more with a nonzero eol, for the end of the list
// or an error. That last call counts down one initial query, however many sinks there were. A
// query for a sink that has vanished brings just the error call and stores nothing.
void PulseConnection::Impl::sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
  auto* impl = static_cast<Impl*>(self);
  if (eol == 0 && info != nullptr) {
    impl->storeSink(info);
    if (impl->synced) impl->rebuild();
    return;
  }
  if (!impl->synced) {
    --impl->initialPending;
    pa_threaded_mainloop_signal(impl->loop, 0);
  }
}

// Works as sinkInfo does. A rebuild follows a stored source even if it is a monitor, because a
// loopback device takes its input side from it.
void PulseConnection::Impl::sourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
  auto* impl = static_cast<Impl*>(self);
  if (eol == 0 && info != nullptr) {
    impl->storeSource(info);
    if (impl->synced) impl->rebuild();
    return;
  }
  if (!impl->synced) {
    --impl->initialPending;
    pa_threaded_mainloop_signal(impl->loop, 0);
  }
}

// --- connection ----------------------------------------------------------

PulseConnection::PulseConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseConnection::~PulseConnection() = default;

// Returns a connection in every outcome. Without a loop, a context or a server, the table stays
// empty and writes are turned away. The bound applies twice, once to reaching the ready state and
// once to the first queries.
std::unique_ptr<PulseConnection> PulseConnection::connect(const std::string& server) {
  auto impl = std::make_unique<Impl>();
  Impl* s = impl.get();
  // Started before anything that can fail, so the early returns below also leave an object whose
  // destructor finds a thread to join.
  s->notifier = std::thread([s] { s->runNotifier(); });
  s->loop = pa_threaded_mainloop_new();
  if (s->loop == nullptr) return std::unique_ptr<PulseConnection>(new PulseConnection(std::move(impl)));
  pa_threaded_mainloop_set_name(s->loop, "pulse-mainloop");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Corandel");
  s->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(s->loop), "Corandel", props);
  pa_proplist_free(props);
  if (s->context == nullptr || pa_threaded_mainloop_start(s->loop) < 0) {
    return std::unique_ptr<PulseConnection>(new PulseConnection(std::move(impl)));
  }
  // The loop already runs, so the callbacks and the context are set up under its lock, and no
  // answer can be dispatched until waitLocked releases it.
  pa_threaded_mainloop_lock(s->loop);
  pa_context_set_state_callback(s->context, Impl::contextState, s);
  // Never start a daemon of our own: without a server there are no devices.
  if (pa_context_connect(s->context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
      0) {
    s->contextFailed = true;
  }
  if (!s->contextFailed && s->waitLocked([s] { return s->contextReady; }, kConnectBoundMs)) {
    // Subscribing comes before the lists are requested. A device that appears between the two
    // steps is then announced by an event instead of being missed.
    pa_context_set_subscribe_callback(s->context, Impl::subscribed, s);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* op = pa_context_subscribe(s->context, mask, nullptr, nullptr)) pa_operation_unref(op);
    s->initialPending = 3;
    pa_operation* ops[] = {pa_context_get_server_info(s->context, Impl::serverInfo, s),
                           pa_context_get_sink_info_list(s->context, Impl::sinkInfo, s),
                           pa_context_get_source_info_list(s->context, Impl::sourceInfo, s)};
    // A query that could not be sent will have no answer, so it is taken off the count at once.
    for (pa_operation* op : ops) {
      if (op != nullptr)
        pa_operation_unref(op);
      else
        --s->initialPending;
    }
    // The result is not checked: after a timeout the table is built from what has arrived. Since
    // synced is set next, a late answer is handled as an ordinary change and reported as an event.
    s->waitLocked([s] { return s->initialPending <= 0; }, kConnectBoundMs);
    s->synced = true;
    // The context may have failed during the wait, and contextState has then already set this to
    // false.
    s->connected = !s->contextFailed;
    std::lock_guard<std::mutex> lock(s->tableMutex);
    s->rebuildLocked(nullptr);
  }
  pa_threaded_mainloop_unlock(s->loop);
  return std::unique_ptr<PulseConnection>(new PulseConnection(std::move(impl)));
}

bool PulseConnection::connected() const { return impl_->connected; }

// Returns a copy, so the caller can work through it without a lock while the loop thread replaces
// the table.
std::vector<PulseConnection::Device> PulseConnection::devices() const {
  std::lock_guard<std::mutex> lock(impl_->tableMutex);
  return impl_->table;
}

std::optional<PulseConnection::Device> PulseConnection::device(uint32_t id) const {
  std::lock_guard<std::mutex> lock(impl_->tableMutex);
  for (const Device& d : impl_->table)
    if (d.id == id) return d;
  return std::nullopt;
}

uint32_t PulseConnection::defaultDevice(bool input) const {
  std::lock_guard<std::mutex> lock(impl_->tableMutex);
  return input ? impl_->defaultInput : impl_->defaultOutput;
}

// From another thread this waits until a running handler has returned, so the old handler is no
// longer in use afterwards. The caller must therefore hold no lock that the handler needs.
void PulseConnection::setEventCallback(EventCallback callback) {
  if (std::this_thread::get_id() == impl_->notifier.get_id()) {
    impl_->callback = std::move(callback);  // from inside a callback, which holds the lock
    return;
  }
  std::lock_guard<std::mutex> guard(impl_->callbackMutex);
  impl_->callback = std::move(callback);
}

namespace {

// One write waiting for the server; `apply` runs on the mainloop thread when
// the server accepted it, so the table shows the write before the caller returns.
struct Pending {
  pa_threaded_mainloop* loop = nullptr;
  bool done = false;
  bool accepted = false;
  std::function<void()> apply;
  bool detached = false;  // nobody waits: the answer frees it
};

// Applies the accepted write before signalling, so the waiting caller finds the table up to date.
// A refused write leaves the records alone.
void answered(pa_context*, int success, void* userdata) {
  auto* pending = static_cast<Pending*>(userdata);
  pending->done = true;
  pending->accepted = success != 0;
  if (pending->accepted && pending->apply) pending->apply();
  if (pending->detached) {
    delete pending;
    return;
  }
  pa_threaded_mainloop_signal(pending->loop, 0);
}

}  // namespace

// Runs `issue` (which starts one operation answering through `answered`)
// under the mainloop lock and waits for the answer.
template <typename Issue>
static int runWrite(PulseConnection::Impl* s, std::function<void()> apply, Issue issue) {
  if (s->loop == nullptr || s->context == nullptr) return PulseConnection::kNotConnected;
  // On the loop thread the write is sent and 0 is returned at once, which means sent and not
  // accepted. If the server refuses it later, the table simply does not change.
  if (pa_threaded_mainloop_in_thread(s->loop)) {
    // A write from inside a PulseAudio callback cannot wait for its answer.
    auto* pending = new Pending{s->loop, false, false, std::move(apply), true};
    pa_operation* op = issue(pending);
    if (op == nullptr) {
      delete pending;
      return PulseConnection::kRefused;
    }
    pa_operation_unref(op);
    return 0;
  }
  Pending pending{s->loop, false, false, std::move(apply)};
  pa_threaded_mainloop_lock(s->loop);
  if (!s->contextReady || s->contextFailed) {
    pa_threaded_mainloop_unlock(s->loop);
    return PulseConnection::kNotConnected;
  }
  pa_operation* op = issue(&pending);
  if (op == nullptr) {
    pa_threaded_mainloop_unlock(s->loop);
    return PulseConnection::kRefused;
  }
  s->waitLocked([&] { return pending.done; }, PulseConnection::kOperationBoundMs);
  // `pending` lives on this stack frame. After a timeout the operation must be cancelled while the
  // lock is still held, or a late answer would write into a frame that is gone.
  if (!pending.done) pa_operation_cancel(op);
  pa_operation_unref(op);
  pa_threaded_mainloop_unlock(s->loop);
  // A timeout, a connection lost during the wait and a refusal by the server give the same result.
  return pending.done && pending.accepted ? 0 : PulseConnection::kRefused;
}

int PulseConnection::setDefaultDevice(bool input, uint32_t id) {
  const std::optional<Device> d = device(id);
  if (!d || !(input ? d->input.present : d->output.present)) return kUnknownDevice;
  const std::string name = input ? d->input.pulseName : d->output.pulseName;
  Impl* s = impl_.get();
  // Captures copies, because on the loop thread this function returns before the answer arrives.
  // When the server's own change event follows, the rebuild finds the same name and reports
  // nothing twice.
  auto apply = [s, input, name] {
    {
      std::lock_guard<std::mutex> lock(s->tableMutex);
      (input ? s->defaultSourceName : s->defaultSinkName) = name;
    }
    s->rebuild();
  };
  return runWrite(s, apply, [&](Pending* p) {
    return input ? pa_context_set_default_source(s->context, name.c_str(), answered, p)
                 : pa_context_set_default_sink(s->context, name.c_str(), answered, p);
  });
}

// PulseAudio sets the volumes of a device's channels together, so changing one starts from the
// stored record. The raw values are used instead of the table's floats, which leaves the other
// channels exactly as they were.
int PulseConnection::setVolume(uint32_t id, bool input, uint32_t element, float scalar) {
  Impl* s = impl_.get();
  pa_cvolume volume{};
  bool source = input;
  uint32_t index = PA_INVALID_INDEX;
  {
    std::lock_guard<std::mutex> lock(s->tableMutex);
    const auto d = std::find_if(s->table.begin(), s->table.end(), [&](const Device& x) { return x.id == id; });
    if (d == s->table.end()) return kUnknownDevice;
    const Side& side = input ? d->input : d->output;
    if (!side.present) return kUnknownDevice;
    index = side.index;
    // Fails for a loopback device whose monitor source has no record yet: the table shows an input
    // side for it, but there is no volume to start from.
    if (!s->withRecordLocked(source, index, [&](const auto& record) { volume = record.volume; })) {
      return kUnknownDevice;
    }
  }
  // Element 0 means the whole device, and channels count from 1. On a stereo device at 65536,
  // element 2 with 0.5 gives 65536 and 32768, while element 3 returns kNoChannel.
  if (element == 0) {
    pa_cvolume_set(&volume, volume.channels, raw(scalar));
  } else if (element <= volume.channels) {
    volume.values[element - 1] = raw(scalar);
  } else {
    return kNoChannel;
  }
  // The table lock was released above, as runWrite takes the mainloop lock, which comes first in
  // the lock order, and this function takes the table lock again on the loop thread.
  auto apply = [s, source, index, volume] {
    {
      std::lock_guard<std::mutex> lock(s->tableMutex);
      s->withRecordLocked(source, index, [&](auto& record) { record.volume = volume; });
    }
    s->rebuild();
  };
  return runWrite(s, apply, [&](Pending* p) {
    return source ? pa_context_set_source_volume_by_index(s->context, index, &volume, answered, p)
                  : pa_context_set_sink_volume_by_index(s->context, index, &volume, answered, p);
  });
}

int PulseConnection::setMute(uint32_t id, bool input, bool mute) {
  const std::optional<Device> d = device(id);
  if (!d || !(input ? d->input.present : d->output.present)) return kUnknownDevice;
  // The two sides of a loopback device have separate indexes, so muting its input mutes the
  // monitor source and leaves the sink as it is.
  const uint32_t index = input ? d->input.index : d->output.index;
  Impl* s = impl_.get();
  auto apply = [s, input, index, mute] {
    {
      std::lock_guard<std::mutex> lock(s->tableMutex);
      // The record may have gone while the write was under way. Nothing is stored then, and the
      // rebuild finds no difference from this write.
      s->withRecordLocked(input, index, [&](auto& record) { record.mute = mute; });
    }
    s->rebuild();
  };
  return runWrite(s, apply, [&](Pending* p) {
    return input ? pa_context_set_source_mute_by_index(s->context, index, mute ? 1 : 0, answered, p)
                 : pa_context_set_sink_mute_by_index(s->context, index, mute ? 1 : 0, answered, p);
  });
}

// --- streams ---------------------------------------------------------------

namespace {

class PulseStream final : public PulseConnection::Stream {
 public:
  // readable() turns this into a sample limit: at 48000 Hz and 2 channels, 96000 floats. With 1000
  // the limit is a whole number of frames; a value that leaves a remainder could cut the queue
  // between the channels of one frame.
  static constexpr uint32_t kMaxQueuedMs = 1000;  // capture waiting for a stalled I/O thread
  static constexpr uint32_t kPlaybackLatencyFragments = 4;

  PulseStream(PulseConnection::Impl* connection, bool input, uint32_t rate, uint32_t channels, uint32_t frames,
              PulseConnection::CycleCallback cycle)
      : connection_(connection),
        loop_(connection->loop),
        input_(input),
        rate_(rate),
        channels_(channels),
        frames_(frames),
        cycle_(std::move(cycle)) {}

  ~PulseStream() override {
    stop();
    if (thread_.joinable()) thread_.detach();  // destroyed from inside its own cycle
  }

  // Under the mainloop lock.
  int open(const std::string& deviceName) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate_, static_cast<uint8_t>(channels_)};
    if (!pa_sample_spec_valid(&spec)) return PulseConnection::kRefused;
    stream_ = pa_stream_new(connection_->context, input_ ? "Corandel capture" : "Corandel playback", &spec, nullptr);
    if (stream_ == nullptr) return PulseConnection::kRefused;
    pa_stream_set_state_callback(stream_, &PulseStream::stateChanged, this);
    // Bytes in one fragment. If kFragmentMs were 10, stereo float at 48000 Hz would give 480
    // frames of 8 bytes, 3840 bytes, and a playback target of four times that, 15360.
    const uint32_t fragment = static_cast<uint32_t>(pa_usec_to_bytes(PulseConnection::kFragmentMs * 1000, &spec));
    pa_buffer_attr attr;
    // The value -1 leaves the maximum buffer length to the server. Of the fields below, recording
    // uses fragsize, and playback uses prebuf, minreq and tlength.
    attr.maxlength = static_cast<uint32_t>(-1);
    // Playback starts with the first cycle: waiting for a full target
    // length would stall, as the stream asks for less than that up front.
    attr.prebuf = fragment;
    attr.fragsize = fragment;
    attr.minreq = fragment;
    attr.tlength = fragment * kPlaybackLatencyFragments;
    // A unit stays on its device: when the device goes, the stream ends
    // instead of moving elsewhere.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_NO_REMAP_CHANNELS);
    int rc;
    if (input_) {
      pa_stream_set_read_callback(stream_, &PulseStream::readable, this);
      rc = pa_stream_connect_record(stream_, deviceName.c_str(), &attr, flags);
    } else {
      pa_stream_set_write_callback(stream_, &PulseStream::writable, this);
      rc = pa_stream_connect_playback(stream_, deviceName.c_str(), &attr, flags, nullptr, nullptr);
    }
    if (rc < 0) return PulseConnection::kRefused;
    // Releases the mainloop lock while it waits, which lets stateChanged run. A stream that is
    // neither ready nor failed when the bound passes counts as refused.
    connection_->waitLocked([this] { return ready_ || failed_; }, PulseConnection::kOperationBoundMs);
    if (!ready_) return PulseConnection::kRefused;
    // Started once the stream is ready. The caller still holds the mainloop lock here, so a
    // playback thread waits at its first lock until openStream lets go.
    thread_ = std::thread([this] { input_ ? runCapture() : runPlayback(); });
    return 0;
  }

  // Wakes both kinds of I/O thread, waits for the thread to end, then releases the PulseAudio
  // stream. A second call finds no thread and no stream and does nothing more. The connection must
  // still exist, since its mainloop is used here.
  void stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    queued_.notify_all();
    // Signalling under the lock closes a gap: the playback thread checks stopping() and begins to
    // wait without releasing the lock in between, so the signal cannot fall between the two and be
    // lost.
    pa_threaded_mainloop_lock(loop_);
    pa_threaded_mainloop_signal(loop_, 0);
    pa_threaded_mainloop_unlock(loop_);
    // From inside a cycle: that cycle finishes, no other follows.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    // The join runs without the mainloop lock, because the playback thread needs that lock to
    // finish its current cycle.
    if (thread_.joinable()) thread_.join();
    pa_threaded_mainloop_lock(loop_);
    if (stream_ != nullptr) {
      // The callbacks hold a pointer to this object, so they are removed before the stream is
      // disconnected and released.
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  bool failed() const override { return failed_; }
  bool onIoThread() const override { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  static void stateChanged(pa_stream* s, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY:
        me->ready_ = true;
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        me->failed_ = true;
        me->queued_.notify_all();
        break;
      default:
        break;
    }
    pa_threaded_mainloop_signal(me->loop_, 0);
  }

  // Mainloop thread: capture goes into the queue that the I/O thread cuts into cycles.
  static void readable(pa_stream* s, size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    const size_t limit = static_cast<size_t>(me->rate_) * me->channels_ * kMaxQueuedMs / 1000;
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes means the buffer is empty, and nothing may be dropped then. Null data with a
      // nonzero size is a gap, which is filled with silence of the same length so that later
      // samples keep their place in time.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
      {
        std::lock_guard<std::mutex> lock(me->mutex_);
        const size_t count = bytes / sizeof(float);
        if (data != nullptr) {
          const auto* samples = static_cast<const float*>(data);
          me->queue_.insert(me->queue_.end(), samples, samples + count);
        } else {
          me->queue_.insert(me->queue_.end(), count, 0.0f);  // a hole in the stream
        }
        // Discards the oldest samples and keeps the newest: with a limit of 96000 and 97000
        // queued, the first 1000 go.
        if (me->queue_.size() > limit) me->queue_.erase(me->queue_.begin(), me->queue_.end() - limit);
      }
      pa_stream_drop(s);
    }
    me->queued_.notify_all();
  }

  // Just wakes runPlayback, which asks for the writable size itself. Rendering stays off the loop
  // thread.
  static void writable(pa_stream*, size_t, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->loop_, 0);
  }

  // Cuts the queue into cycles of exactly `need` floats. With 512 frames of 2 channels that is
  // 1024: a queue of 2500 gives two cycles, at sample times 0 and 512, and leaves 452 floats for
  // the next. The sample time counts delivered frames, so samples discarded by readable() do not
  // advance it.
  void runCapture() {
    raiseAudioThreadPriority();
    const size_t need = static_cast<size_t>(frames_) * channels_;
    std::vector<float> cycle(need);
    uint64_t sampleTime = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // After a failure no further cycle runs, even if enough samples are queued. The thread waits
      // here until stop(), and the owner learns of the failure through failed().
      queued_.wait(lock, [&] { return stopped_ || (!failed_ && queue_.size() >= need); });
      if (stopped_) return;
      std::copy(queue_.begin(), queue_.begin() + need, cycle.begin());
      queue_.erase(queue_.begin(), queue_.begin() + need);
      // The cycle runs unlocked, so readable() can go on queueing and the callback may call
      // stop(), which takes this mutex.
      lock.unlock();
      cycle_(cycle.data(), frames_, sampleTime);
      sampleTime += frames_;
      lock.lock();
    }
  }

  // Called with the mainloop lock held as well as without it. The order is mainloop lock, then
  // mutex_, so nothing may take the mainloop lock while holding mutex_.
  bool stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

  void runPlayback() {
    raiseAudioThreadPriority();
    const size_t bytes = static_cast<size_t>(frames_) * channels_ * sizeof(float);
    std::vector<float> cycle(static_cast<size_t>(frames_) * channels_);
    uint64_t sampleTime = 0;
    for (;;) {
      pa_threaded_mainloop_lock(loop_);
      for (;;) {
        if (stopping() || failed_) break;
        const size_t room = pa_stream_writable_size(stream_);
        // The value -1 is libpulse's error result and not a size. Some room is enough: the whole
        // cycle is written even if it is longer, since pa_stream_write accepts more than the
        // writable size.
        if (room != static_cast<size_t>(-1) && room > 0) break;
        pa_threaded_mainloop_wait(loop_);
      }
      pa_threaded_mainloop_unlock(loop_);
      if (stopping()) return;
      if (failed_) {
        // Parks the thread until stop() instead of ending it, as runCapture does after a failure.
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait(lock, [&] { return stopped_; });
        return;
      }
      // The render callback runs without any lock held: it may call back
      // into the layer (volumes, devices) without deadlock.
      std::fill(cycle.begin(), cycle.end(), 0.0f);
      cycle_(cycle.data(), frames_, sampleTime);
      sampleTime += frames_;
      pa_threaded_mainloop_lock(loop_);
      // Checked again because the stream may have failed while the cycle ran unlocked. With no
      // free function given, pa_stream_write copies the data, so the buffer can be reused for the
      // next cycle.
      if (!failed_) pa_stream_write(stream_, cycle.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
      pa_threaded_mainloop_unlock(loop_);
    }
  }

  // Not owned: the stream must be gone before the connection is destroyed.
  PulseConnection::Impl* connection_;
  pa_threaded_mainloop* loop_;
  bool input_;
  uint32_t rate_;
  uint32_t channels_;
  uint32_t frames_;
  PulseConnection::CycleCallback cycle_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;  // under the mainloop lock
  // Atomic because failed() reads it without the mainloop lock under which it is set.
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<float> queue_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

// Returns a running stream and sets the status to 0, or returns null with the reason in the
// status; `status` itself may be null. The cycle callback can run before this function has
// returned.
std::unique_ptr<PulseConnection::Stream> PulseConnection::openStream(uint32_t id, bool input, uint32_t rate,
                                                                     uint32_t channels, uint32_t framesPerCycle,
                                                                     CycleCallback cycle, int* status) {
  int ignored = 0;
  int& rc = status != nullptr ? *status : ignored;
  Impl* s = impl_.get();
  const std::optional<Device> d = device(id);
  if (!d || !(input ? d->input.present : d->output.present)) {
    rc = kUnknownDevice;
    return nullptr;
  }
  if (framesPerCycle == 0 || channels == 0 || rate == 0) {
    rc = kRefused;
    return nullptr;
  }
  // Opening waits for the server's answer, which the loop thread cannot do, so a call from there
  // is refused.
  if (s->loop == nullptr || pa_threaded_mainloop_in_thread(s->loop)) {
    rc = kRefused;
    return nullptr;
  }
  auto stream = std::make_unique<PulseStream>(s, input, rate, channels, framesPerCycle, std::move(cycle));
  pa_threaded_mainloop_lock(s->loop);
  if (!s->contextReady || s->contextFailed) {
    pa_threaded_mainloop_unlock(s->loop);
    rc = kNotConnected;
    return nullptr;
  }
  // For the input of a loopback device the name is that of the monitor source, so the stream
  // records what is played into the sink.
  rc = stream->open(input ? d->input.pulseName : d->output.pulseName);
  pa_threaded_mainloop_unlock(s->loop);
  if (rc != 0) return nullptr;  // the destructor releases the PulseAudio stream
  return stream;
}

}  // namespace platform::audio
