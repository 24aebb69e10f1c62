/*
 * Looks members up in parsed JSON and turns values into C++ types, throwing the JSON library's
 * exceptions when something does not fit. Lookups hand back references or pointers into the
 * holder, so the holder must outlive them. The notification parsers chain a lookup with a value
 * reader, and simulcastLayers does the same for a whole list.
 */
#include "mervo/modules/crovik/stack/protocol/json_read.h"

#include <cmath>
#include <limits>

namespace crovik::json_read {
namespace {

// orNull returns this by reference for an absent key, so it needs static lifetime; a local null
// would dangle.
const Json kNull;

[[noreturn]] void typeError(int id, const std::string& what, const Json& value) {
  throw Json::type_error::create(id, what, &value);
}

[[noreturn]] void overflow(const Json& value) {
  throw Json::out_of_range::create(406, "number overflow: " + value.dump(), &value);
}

template <typename T>
T checkedNumber(const Json& value) {
  constexpr auto kMin = std::numeric_limits<T>::min();
  constexpr auto kMax = std::numeric_limits<T>::max();
  // The library counts unsigned values as integers too, so this test must come first; 2147483648
  // read as int32_t is refused here.
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(kMax)) overflow(value);
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<int64_t>();
    if (v < static_cast<int64_t>(kMin) || v > static_cast<int64_t>(kMax)) overflow(value);
    return static_cast<T>(v);
  }
  if (value.is_number_float()) {
    // Truncating before the range check lets 2.7 read as 2 and -2.7 as -2. The limits of both
    // 32-bit types are exact in a double; the maximum of a 64-bit type would not be.
    const double v = std::trunc(value.get<double>());
    // Written so that NaN fails as well.
    if (!(v >= static_cast<double>(kMin) && v <= static_cast<double>(kMax))) overflow(value);
    return static_cast<T>(v);
  }
  typeError(302, std::string("type must be number, but is ") + value.type_name(), value);
}

}  // namespace

const Json& orNull(const Json& holder, const char* key) {
  if (!holder.is_object())
    typeError(305, std::string("cannot use operator[] with a string argument with ") + holder.type_name(), holder);
  const auto it = holder.find(key);
  return it == holder.end() ? kNull : *it;
}

const Json* optional(const Json& holder, const char* key) {
  if (!holder.is_object()) typeError(304, std::string("cannot use at() with ") + holder.type_name(), holder);
  const auto it = holder.find(key);
  return it == holder.end() ? nullptr : &*it;
}

const Json& requireObject(const Json& value) {
  if (!value.is_object()) typeError(304, std::string("cannot use at() with ") + value.type_name(), value);
  return value;
}

std::string text(const Json& value) { return value.get<std::string>(); }
bool boolean(const Json& value) { return value.get<bool>(); }

int32_t int32(const Json& value) { return checkedNumber<int32_t>(value); }

uint32_t uint32OrBool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return checkedNumber<uint32_t>(value);
}

bool simulcastLayers(const Json& value, SimulcastLayerList* layers) {
  if (value.is_null() || (value.is_array() && value.empty())) return false;
  if (!value.is_array()) typeError(302, std::string("type must be array, but is ") + value.type_name(), value);
  for (const Json& element : value) {
    SimulcastLayer layer;
    layer.rid = simulcastRidFromText(text(orNull(element, "rid")));
    layer.maxWidth = uint32OrBool(orNull(element, "maxWidth"));
    layer.maxHeight = uint32OrBool(orNull(element, "maxHeight"));
    // Layers are appended as they are read, so a bad later element throws with earlier ones
    // already in the list; callers pass the list of a record they have not handed over yet.
    layers->push_back(layer);
  }
  return true;
}

}  // namespace crovik::json_read
