#pragma once

#include "platform/foundation/json_value_conversion.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::foundation {

// Fills a model's writable properties from the JSON keys of the same name
// (case-sensitive). Unknown keys are ignored; a missing key or a null value
// leaves the property as it was; a value of another type is read leniently
// (see json_value_conversion.h) or, when it cannot be, skipped.
//
// Element and nested models E provide `static const JsonMapper<E>& jsonMapper();`.
// A mapper is built once and then only read, so fill() may run on any thread.
template <class M>
class JsonMapper {
 public:
  // V is the setter's parameter type after decay: std::string, bool, an
  // integer or floating type, nlohmann::json or std::vector<std::string>.
  template <class V>
  JsonMapper& property(std::string key, void (M::*setter)(V));

  // An array of element models; non-object elements are skipped.
  template <class E>
  JsonMapper& arrayOf(std::string key, void (M::*setter)(std::vector<E>));
  template <class E>
  JsonMapper& arrayOf(std::string key, void (M::*setter)(const std::vector<E>&));
  template <class E>
  JsonMapper& arrayOf(std::string key, void (M::*setter)(std::vector<std::shared_ptr<E>>));
  template <class E>
  JsonMapper& arrayOf(std::string key, void (M::*setter)(const std::vector<std::shared_ptr<E>>&));

  // A nested model, passed by value or as std::shared_ptr; a non-object is skipped.
  template <class E>
  JsonMapper& object(std::string key, void (M::*setter)(E));

  // Input that is not a JSON object changes nothing.
  void fill(M& model, const nlohmann::json& object) const;

 private:
  using Filler = std::function<void(M&, const nlohmann::json&)>;
  struct Entry {
    std::string key;
    Filler fill;
  };

  template <class T>
  struct SharedPointee {
    using type = void;
  };
  template <class T>
  struct SharedPointee<std::shared_ptr<T>> {
    using type = T;
  };

  // A new element model (or shared pointer to one) filled from an object.
  template <class E>
  static E makeModel(const nlohmann::json& object);

  template <class Element, class Setter>
  JsonMapper& addArray(std::string key, Setter setter);

  std::vector<Entry> entries_;
};

template <class M>
template <class E>
E JsonMapper<M>::makeModel(const nlohmann::json& object) {
  using Pointee = typename SharedPointee<E>::type;
  if constexpr (std::is_void_v<Pointee>) {
    E model{};
    E::jsonMapper().fill(model, object);
    return model;
  } else {
    auto model = std::make_shared<Pointee>();
    Pointee::jsonMapper().fill(*model, object);
    return model;
  }
}

template <class M>
template <class V>
JsonMapper<M>& JsonMapper<M>::property(std::string key, void (M::*setter)(V)) {
  using T = std::remove_cvref_t<V>;
  static_assert(json_conversion::kIsReadable<T>, "no JSON reading for this property type");
  entries_.push_back({std::move(key), [setter](M& model, const nlohmann::json& value) {
                        if (auto converted = json_conversion::convert<T>(value)) (model.*setter)(std::move(*converted));
                      }});
  return *this;
}

template <class M>
template <class Element, class Setter>
JsonMapper<M>& JsonMapper<M>::addArray(std::string key, Setter setter) {
  entries_.push_back({std::move(key), [setter](M& model, const nlohmann::json& value) {
                        if (!value.is_array()) return;
                        std::vector<Element> elements;
                        elements.reserve(value.size());
                        for (const auto& item : value) {
                          if (item.is_object()) elements.push_back(makeModel<Element>(item));
                        }
                        (model.*setter)(std::move(elements));
                      }});
  return *this;
}

template <class M>
template <class E>
JsonMapper<M>& JsonMapper<M>::arrayOf(std::string key, void (M::*setter)(std::vector<E>)) {
  return addArray<E>(std::move(key), setter);
}

template <class M>
template <class E>
JsonMapper<M>& JsonMapper<M>::arrayOf(std::string key, void (M::*setter)(const std::vector<E>&)) {
  return addArray<E>(std::move(key), setter);
}

template <class M>
template <class E>
JsonMapper<M>& JsonMapper<M>::arrayOf(std::string key, void (M::*setter)(std::vector<std::shared_ptr<E>>)) {
  return addArray<std::shared_ptr<E>>(std::move(key), setter);
}

template <class M>
template <class E>
JsonMapper<M>& JsonMapper<M>::arrayOf(std::string key,
                                      void (M::*setter)(const std::vector<std::shared_ptr<E>>&)) {
  return addArray<std::shared_ptr<E>>(std::move(key), setter);
}

template <class M>
template <class E>
JsonMapper<M>& JsonMapper<M>::object(std::string key, void (M::*setter)(E)) {
  using T = std::remove_cvref_t<E>;
  entries_.push_back({std::move(key), [setter](M& model, const nlohmann::json& value) {
                        if (value.is_object()) (model.*setter)(makeModel<T>(value));
                      }});
  return *this;
}

template <class M>
void JsonMapper<M>::fill(M& model, const nlohmann::json& object) const {
  if (!object.is_object()) return;
  for (const Entry& entry : entries_) {
    const auto found = object.find(entry.key);
    if (found == object.end() || found->is_null()) continue;
    entry.fill(model, *found);
  }
}

// A new M filled from the object (M default-constructible).
template <class M>
M modelFromJson(const nlohmann::json& object) {
  M model{};
  M::jsonMapper().fill(model, object);
  return model;
}

template <class M>
std::shared_ptr<M> sharedModelFromJson(const nlohmann::json& object) {
  auto model = std::make_shared<M>();
  M::jsonMapper().fill(*model, object);
  return model;
}

}  // namespace platform::foundation
