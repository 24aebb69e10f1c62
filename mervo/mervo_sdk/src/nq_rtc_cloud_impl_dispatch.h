#pragma once

// The facade's one dispatch rule as a template, so each slot names only its
// body: the "In" line, copies of the arguments owned by the task, the body
// at once on "MsgFuncThread" or posted there, the "Out" line.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/mervo_sdk/src/msg_loop.h"

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace mervo {
namespace facade_dispatch {

// The text members of a record that a task must own; none by default.
template <typename Record>
struct RecordTexts {
  static constexpr std::tuple<> members{};
};
template <>
struct RecordTexts<MERVOVideoEncParamExt> {
  static constexpr auto members = std::make_tuple(&MERVOVideoEncParamExt::fmtp);
};
template <>
struct RecordTexts<MERVOAudioEncParamExt> {
  static constexpr auto members = std::make_tuple(&MERVOAudioEncParamExt::codecParam);
};
template <>
struct RecordTexts<MERVOAudioProcessConfigExt> {
  static constexpr auto members = std::make_tuple(&MERVOAudioProcessConfigExt::modelPath);
};
template <>
struct RecordTexts<MERVOScreenCaptureSourceInfo> {
  static constexpr auto members = std::make_tuple(&MERVOScreenCaptureSourceInfo::sourceName);
};

inline std::optional<std::string> ownText(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}
inline const char* viewText(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// A copy of one argument; get() gives what the body takes. Numbers, enums and
// the application's object pointers are kept as they are.
template <typename T, typename = void>
struct TaskArg {
  TaskArg(const T& argument) : value(argument) {}
  const T& get() { return value; }
  T value;
};

// A text, null kept as null.
template <>
struct TaskArg<const char*> {
  TaskArg(const char* argument) : text(ownText(argument)) {}
  const char* get() { return viewText(text); }
  std::optional<std::string> text;
};

// A record with its texts. The record's pointers are set again at each get,
// as a move of the task may have moved the texts' storage.
template <typename Record>
struct TaskArg<Record, std::enable_if_t<std::is_class_v<Record>>> {
  TaskArg(const Record& argument) : record(argument) {
    std::apply([&](auto... member) { (texts.push_back(ownText(argument.*member)), ...); },
               RecordTexts<Record>::members);
  }
  const Record& get() {
    size_t index = 0;
    std::apply([&](auto... member) { ((record.*member = viewText(texts[index++])), ...); },
               RecordTexts<Record>::members);
    return record;
  }
  Record record;
  std::vector<std::optional<std::string>> texts;
};

// A record the caller may leave out (null).
template <typename Record>
struct TaskArg<const Record*, std::enable_if_t<std::is_class_v<Record>>> {
  TaskArg(const Record* argument) {
    if (argument) copy.emplace(*argument);
  }
  const Record* get() { return copy ? &copy->get() : nullptr; }
  std::optional<TaskArg<Record>> copy;
};

}  // namespace facade_dispatch

template <typename... Params, typename... Args>
void NqRTCCloudImpl::dispatch(const char* name, void (NqRTCCloudImpl::*body)(Params...), Args&&... args) {
  dispatchIn(name);
  dispatchLogged(name, body, std::forward<Args>(args)...);
}

template <typename... Params, typename... Args>
void NqRTCCloudImpl::dispatchLogged(const char* name, void (NqRTCCloudImpl::*body)(Params...), Args&&... args) {
  auto task = [this, body,
               copies = std::tuple<facade_dispatch::TaskArg<std::decay_t<Params>>...>(
                   std::forward<Args>(args)...)]() mutable {
    std::apply([&](auto&... copy) { (this->*body)(copy.get()...); }, copies);
  };
  std::shared_ptr<MsgLoop> loop = loopOrNull();
  if (!loop) return;
  if (onLoopThread(*loop)) {
    task();
  } else {
    loop->postTask(std::move(task));
  }
  dispatchOut(name);
}

}  // namespace mervo
