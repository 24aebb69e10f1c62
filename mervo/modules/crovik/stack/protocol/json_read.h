#pragma once

// Strict readers shared by the reply and notification parsers. Every
// failure is the JSON library's own exception, so callers see one kind of
// error whatever went wrong.

#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace crovik::json_read {

using Json = nlohmann::json;

// Required member; out_of_range 403 when missing, type_error 304 when the
// holder is not an object.
inline const Json& required(const Json& holder, const char* key) { return holder.at(key); }

// The member, or null when absent; type_error 305 when the holder is not
// an object.
const Json& orNull(const Json& holder, const char* key);

// Present member, or null pointer; type_error 304 on a non-object holder.
const Json* optional(const Json& holder, const char* key);

// type_error 304 unless the value is an object, as a lookup in it would give.
const Json& requireObject(const Json& value);

std::string text(const Json& value);
bool boolean(const Json& value);

// Integers must fit; floating values are truncated toward zero first, then
// checked. Booleans and texts are type errors.
int32_t int32(const Json& value);
// As above, and a boolean reads as 0 or 1.
uint32_t uint32OrBool(const Json& value);

// A "simulcast" value: null or [] leaves the list alone and returns false;
// anything else must be an array of layer objects.
bool simulcastLayers(const Json& value, SimulcastLayerList* layers);

}  // namespace crovik::json_read
