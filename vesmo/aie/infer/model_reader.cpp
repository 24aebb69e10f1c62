// Reads an IR v11 description and its weights into a plan: every layer
// checked, every shape inferred and compared with the one the file declares,
// every buffer placed. Nothing is allocated from a number of the file before
// that number has been checked.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "vesmo/aie/infer/model.h"
#include "vesmo/aie/infer/xml_reader.h"

namespace aie::infer::detail {
namespace {

// Turns the XML text and the weights bytes into a Model: values with fixed places and steps in the
// order they run. Read collects the layers, then the edges, and refuses inputs without an edge
// before it calls Plan. Plan visits producers before their users, and PlanLayer checks a layer by
// its type and appends its values and step to the shared Model. Layers refer to one another by
// index in layers_, because ids in the file need be neither dense nor ordered. A broken rule
// throws, so a caller gets a complete plan or none.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// `dims` holds what the file declares. It is later compared with the producer's dims on the input
// side and with the inferred shape on the output side.
struct Port {
  std::size_t id = 0;
  Shape dims;
  std::string names;
  // Set while the layer is planned. It stays kNone for integer constants, which exist during
  // planning alone and have no place in the Model.
  std::size_t value = kNone;  // output ports: the value it produces
};

// `data` points into the XML tree, so a Layer can be used just as long as that tree lives.
struct Layer {
  std::size_t id = 0;
  std::string name, type;
  const XmlElement* data = nullptr;
  std::vector<Port> inputs, outputs;
  // Shared by the input and output ports of the layer, so an input and an output may not use the
  // same id.
  std::set<std::size_t> port_ids;
  std::size_t line = 0;
  // Producer of each input port: (layer index, output port index).
  std::vector<std::pair<std::size_t, std::size_t>> sources;
  // Integer constants (shape, axis and length inputs).
  std::optional<std::vector<std::int64_t>> ints;
  // Needed beside `ints` because a scalar [] and a vector [1] both hold one number, yet Reshape
  // and VariadicSplit accept just the vector as their target shape or lengths.
  Shape int_shape;
};

// Good for a single Read: the layers, the id map and the Model grow as it goes and nothing resets
// them.
class Reader {
 public:
  // `weights` may be null. That becomes an error when a Const layer asks for its bytes, so a model
  // without constants loads without weights.
  Reader(const std::vector<std::uint8_t>* weights, std::shared_ptr<Model> model)
      : weights_(weights), model_(std::move(model)) {}

  void Read(std::string_view xml) {
    if (xml.size() > kMaxXmlBytes)
      throw Exception("model description larger than " + std::to_string(kMaxXmlBytes) + " bytes");
    // Owns the tree that Layer::data points into, so it has to stay alive until Plan() below has
    // returned.
    auto root = XmlReader::Parse(xml);
    if (root->name != "net") throw Exception("root element is <" + root->name + ">, not <net>");
    const std::string* version = root->attribute("version");
    if (!version || *version != "11")
      throw Exception("IR version " + (version ? *version : std::string("(none)")) + " is not supported (11 is)");
    if (const std::string* name = root->attribute("name")) model_->friendly_name = *name;
    const XmlElement* layers = root->child("layers");
    if (!layers) throw Exception("no <layers>");
    // Layers come before edges whatever their order in the file, because Find resolves the ids of
    // an edge through by_id_.
    for (const auto& e : layers->children) ReadLayer(*e);
    if (const XmlElement* edges = root->child("edges")) {
      for (const auto& e : edges->children) ReadEdge(*e);
    }
    // Must run before Plan: Order uses the producer's index of every source as a subscript, and
    // kNone would be far out of range.
    for (const Layer& l : layers_) {
      for (std::size_t i = 0; i < l.inputs.size(); ++i) {
        if (l.sources[i].first == kNone) Fail(l, "input port " + std::to_string(l.inputs[i].id) + " has no edge");
      }
    }
    Plan();
  }

 private:
  // Being noreturn lets functions such as Flag end in a call to it without a return value, and
  // lets callers use a pointer right after the null check that calls it.
  [[noreturn]] static void Fail(const Layer& l, const std::string& what) {
    throw Exception("layer " + std::to_string(l.id) + " \"" + l.name + "\" (" + l.type + "): " + what);
  }

  // Trims blanks at both ends, then demands that the digits fill the rest: " 321 " gives 321,
  // while "", "-1", "?", "1 2" and numbers beyond 64 bits give nullopt.
  static std::optional<std::uint64_t> ParseUnsigned(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r'))
      s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
      s.remove_suffix(1);
    std::uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
  }

  static std::size_t Unsigned(const Layer& l, const XmlElement& e, const char* key) {
    const std::string* text = e.attribute(key);
    if (!text) Fail(l, std::string("<") + e.name + "> has no " + key);
    auto v = ParseUnsigned(*text);
    // The 32-bit ceiling covers ids, offsets and sizes. With a 64-bit size_t, later sums of two
    // such numbers cannot wrap.
    if (!v || *v > std::numeric_limits<std::uint32_t>::max())
      Fail(l, std::string(key) + " \"" + *text + "\" is not a valid number");
    return static_cast<std::size_t>(*v);
  }

  // Gives the element count, 1 for a scalar. Zero dimensions are refused here, which lets later
  // code divide by dimensions and by products of them.
  static std::size_t Elements(const Layer& l, const Shape& shape) {
    if (shape.size() > kMaxRank) Fail(l, "rank " + std::to_string(shape.size()) + " above " + std::to_string(kMaxRank));
    std::size_t n = 1;
    for (std::size_t d : shape) {
      if (d == 0) Fail(l, "zero dimension in " + to_string(shape));
      // Divides before multiplying so that the product cannot overflow. The limit is 2^24:
      // [4096,4096] just fits, while for [4096,4097] the quotient is 4095, below the 4096 reached
      // so far, and the shape is refused.
      if (d > kMaxTensorElements || n > kMaxTensorElements / d) Fail(l, "tensor " + to_string(shape) + " too large");
      n *= d;
    }
    return n;
  }

  // "1,321" (empty: a scalar).
  static Shape ParseShape(const Layer& l, const std::string& text) {
    Shape shape;
    // Only a wholly empty text is a scalar; "1," leaves an empty last part, which ParseUnsigned
    // refuses.
    if (text.empty()) return shape;
    std::size_t start = 0;
    for (;;) {
      std::size_t comma = text.find(',', start);
      std::string_view part(text.data() + start, (comma == std::string::npos ? text.size() : comma) - start);
      auto v = ParseUnsigned(part);
      // Dynamic dimensions such as "?" or "-1" are not plain unsigned numbers, so they end here.
      if (!v) Fail(l, "shape \"" + text + "\" is not static");
      if (*v > kMaxTensorElements) Fail(l, "dimension " + std::string(part) + " too large");
      shape.push_back(static_cast<std::size_t>(*v));
      if (shape.size() > kMaxRank) Fail(l, "rank above " + std::to_string(kMaxRank));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // Called for its checks on zero dimensions and total size; the count itself is not needed.
    Elements(l, shape);
    return shape;
  }

  static void ReadPorts(Layer& l, const XmlElement& list, std::vector<Port>& ports) {
    for (const auto& p : list.children) {
      if (p->name != "port") Fail(l, "<" + p->name + "> inside <" + list.name + ">");
      Port port;
      port.id = Unsigned(l, *p, "id");
      if (const std::string* precision = p->attribute("precision")) {
        // The precision is checked against this list but not stored. What a tensor holds is
        // decided by the element_type of Parameter and Const layers.
        static const char* const kKnown[] = {"FP32", "f32", "I64", "i64", "I32", "i32"};
        if (std::find(std::begin(kKnown), std::end(kKnown), *precision) == std::end(kKnown)) {
          Fail(l, "precision " + *precision + " is not supported");
        }
      }
      if (const std::string* names = p->attribute("names")) port.names = *names;
      for (const auto& d : p->children) {
        if (d->name == "rt_info") continue;
        if (d->name != "dim") Fail(l, "<" + d->name + "> inside <port>");
        auto v = ParseUnsigned(d->text);
        if (!v) Fail(l, "dimension \"" + d->text + "\" of port " + std::to_string(port.id) + " is not static");
        if (*v > kMaxTensorElements) Fail(l, "dimension " + std::to_string(*v) + " too large");
        port.dims.push_back(static_cast<std::size_t>(*v));
        if (port.dims.size() > kMaxRank) Fail(l, "rank above " + std::to_string(kMaxRank));
      }
      // Checks the declared shape as a whole, once its dimensions are known one by one.
      Elements(l, port.dims);
      // A set: a hostile layer may list up to a million ports.
      if (!l.port_ids.insert(port.id).second) Fail(l, "port " + std::to_string(port.id) + " given twice");
      ports.push_back(std::move(port));
    }
  }

  void ReadLayer(const XmlElement& e) {
    Layer l;
    l.line = e.line;
    if (e.name != "layer") throw Exception("<" + e.name + "> inside <layers>");
    if (layers_.size() >= kMaxLayers) throw Exception("more than " + std::to_string(kMaxLayers) + " layers");
    // Type and name are set before the id is parsed, so that a bad id is still reported with them;
    // the id shown in that message is 0.
    l.type = e.attribute("type") ? *e.attribute("type") : "";
    l.name = e.attribute("name") ? *e.attribute("name") : "";
    l.id = Unsigned(l, e, "id");
    if (by_id_.count(l.id)) Fail(l, "layer id given twice");
    for (const auto& c : e.children) {
      if (c->name == "data") {
        if (l.data) Fail(l, "two <data> elements");
        l.data = c.get();
      } else if (c->name == "input") {
        if (!l.inputs.empty()) Fail(l, "two <input> elements");
        ReadPorts(l, *c, l.inputs);
      } else if (c->name == "output") {
        if (!l.outputs.empty()) Fail(l, "two <output> elements");
        ReadPorts(l, *c, l.outputs);
      } else if (c->name != "rt_info") {
        Fail(l, "<" + c->name + "> inside <layer>");
      }
    }
    // One slot per input port, in port order. ReadEdge fills the slots, and kNone marks those
    // still open.
    l.sources.assign(l.inputs.size(), {kNone, kNone});
    // Taken before the push, so the size is the index the layer is about to get. Indices stay
    // valid when the vector grows, which pointers to layers would not.
    by_id_[l.id] = layers_.size();
    layers_.push_back(std::move(l));
  }

  // (layer index, port index) of a port named by an edge.
  std::pair<std::size_t, std::size_t> Find(const XmlElement& e, const char* layer_key, const char* port_key,
                                           bool output) {
    Layer dummy;
    dummy.name = "edge";
    dummy.type = "line " + std::to_string(e.line);
    std::size_t layer_id = Unsigned(dummy, e, layer_key);
    std::size_t port_id = Unsigned(dummy, e, port_key);
    auto it = by_id_.find(layer_id);
    if (it == by_id_.end())
      throw Exception("edge at line " + std::to_string(e.line) + " names layer " + std::to_string(layer_id) +
                      ", which does not exist");
    const Layer& l = layers_[it->second];
    const auto& ports = output ? l.outputs : l.inputs;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      // Returns the port's position in its list, not its id: an only output with id 2 gives 0.
      if (ports[i].id == port_id) return {it->second, i};
    }
    throw Exception("edge at line " + std::to_string(e.line) + " names " + (output ? "output" : "input") + " port " +
                    std::to_string(port_id) + " of layer " + std::to_string(layer_id) + ", which does not exist");
  }

  void ReadEdge(const XmlElement& e) {
    if (e.name != "edge") throw Exception("<" + e.name + "> inside <edges>");
    auto from = Find(e, "from-layer", "from-port", true);
    auto to = Find(e, "to-layer", "to-port", false);
    Layer& target = layers_[to.first];
    // An input takes exactly one producer, while an output may feed many inputs, so the check is
    // on the target side alone.
    if (target.sources[to.second].first != kNone)
      Fail(target, "input port " + std::to_string(target.inputs[to.second].id) + " has two edges");
    target.sources[to.second] = from;
  }

  std::vector<std::size_t> Order() {
    std::vector<std::size_t> pending(layers_.size(), 0);
    std::vector<std::vector<std::size_t>> users(layers_.size());
    for (std::size_t i = 0; i < layers_.size(); ++i) {
      for (const auto& s : layers_[i].sources) {
        // A layer that uses the same producer twice, such as x * x, is listed twice and has a
        // pending count of 2. The two must agree, since the loop below counts down once per entry.
        users[s.first].push_back(i);
        ++pending[i];
      }
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
      if (pending[i] == 0) order.push_back(i);
    }
    // `order` is both the result and the queue of layers whose producers are done. It grows while
    // it is walked, so the loop uses an index and reads the size anew on each turn.
    for (std::size_t at = 0; at < order.size(); ++at) {
      for (std::size_t u : users[order[at]]) {
        if (--pending[u] == 0) order.push_back(u);
      }
    }
    // Layers on a cycle, or behind one, never reach a pending count of zero, so they are missing
    // from the order.
    if (order.size() != layers_.size()) throw Exception("the graph has a cycle");
    return order;
  }

  // Passing kNone for `outputs` skips that check; VariadicSplit does so because its output count
  // depends on its lengths.
  void Count(const Layer& l, std::size_t inputs, std::size_t outputs) {
    if (l.inputs.size() != inputs)
      Fail(l, std::to_string(l.inputs.size()) + " inputs, " + std::to_string(inputs) + " expected");
    if (outputs != kNone && l.outputs.size() != outputs)
      Fail(l, std::to_string(l.outputs.size()) + " outputs, " + std::to_string(outputs) + " expected");
  }

  // Once this has returned, l.data is known to be non-null, which ReadConst relies on when it
  // dereferences it.
  const std::string& Attr(const Layer& l, const char* key) {
    const std::string* v = l.data ? l.data->attribute(key) : nullptr;
    if (!v) Fail(l, std::string("no ") + key + " attribute");
    return *v;
  }

  const std::string* OptAttr(const Layer& l, const char* key) { return l.data ? l.data->attribute(key) : nullptr; }

  // A missing attribute counts as false, and other spellings such as "1" or "True" are refused
  // rather than guessed at.
  bool Flag(const Layer& l, const char* key) {
    const std::string* v = OptAttr(l, key);
    if (!v || *v == "false") return false;
    if (*v == "true") return true;
    Fail(l, std::string(key) + " \"" + *v + "\" is neither true nor false");
  }

  // Bounds beyond the float range clamp nothing on that side.
  static float ToFloat(double v) {
    // The range is tested before the cast because converting a double outside the float range is
    // undefined. A bound of 1e300 becomes +infinity.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax) return std::numeric_limits<float>::infinity();
    if (v < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
  }

  // from_chars ignores the locale, so the decimal separator is a point on any machine. It also
  // accepts "nan", which the min and max check of Clamp turns away.
  static double Real(const Layer& l, const std::string& text, const char* key) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
      Fail(l, std::string(key) + " \"" + text + "\" is not a number");
    return v;
  }

  // A value for one layer output, in the arena.
  std::size_t NewValue(const Layer& l, const Shape& shape) {
    Value v;
    v.shape = shape;
    v.size = Elements(l, shape);
    // Written as a subtraction so that it cannot overflow; arena_size stays within the limit
    // because this test guards each increase.
    if (v.size > kMaxWorkingElements - model_->arena_size)
      Fail(l, "working memory above " + std::to_string(kMaxWorkingElements) + " floats");
    // Values are laid end to end and no place is reused: outputs of 321 and 64 elements get
    // offsets 0 and 321, and the next starts at 385.
    v.offset = model_->arena_size;
    model_->arena_size += v.size;
    model_->values.push_back(std::move(v));
    // Returns an index, since the vector may move its elements when it grows.
    return model_->values.size() - 1;
  }

  // Sets the output's value after checking the declared dims.
  void Produce(Layer& l, std::size_t port, const Shape& shape) {
    // The inferred shape decides, and the file's own declaration has to match it exactly, leading
    // ones included.
    if (l.outputs[port].dims != shape)
      Fail(l, "output port " + std::to_string(l.outputs[port].id) + " declares " + to_string(l.outputs[port].dims) +
                  " but the operation gives " + to_string(shape));
    l.outputs[port].value = NewValue(l, shape);
  }

  // The value feeding input `i`, a float tensor.
  const Value& In(const Layer& l, std::size_t i, std::size_t* index = nullptr) {
    const auto& [src, port] = l.sources[i];
    const Layer& from = layers_[src];
    // Integer constants are consumed while planning and have no Value, so an operation that needs
    // data at run time cannot take one.
    if (from.ints) Fail(l, "input " + std::to_string(i) + " is an integer constant; only f32 data is supported");
    std::size_t v = from.outputs[port].value;
    // A Result's ports, for one, are planned last and never carry a value.
    if (v == kNone) Fail(l, "input " + std::to_string(i) + " comes from a port that produces no tensor");
    if (index) *index = v;
    // The reference points into a vector that NewValue extends, so callers copy the shape they
    // need, or finish with the reference, before they produce an output.
    return model_->values[v];
  }

  const std::vector<std::int64_t>& IntsIn(const Layer& l, std::size_t i, Shape* shape = nullptr) {
    const Layer& from = layers_[l.sources[i].first];
    if (!from.ints) Fail(l, "input " + std::to_string(i) + " must be an integer constant");
    if (shape) *shape = from.int_shape;
    return *from.ints;
  }

  void ReadConst(Layer& l) {
    Count(l, 0, 1);
    const std::string& type = Attr(l, "element_type");
    Shape shape = ParseShape(l, Attr(l, "shape"));
    std::size_t count = Elements(l, shape);
    // Bytes per element; 0 stands for a type that is not supported.
    std::size_t width = type == "f32" ? 4 : type == "i64" ? 8 : type == "i32" ? 4 : 0;
    if (!width) Fail(l, "element type " + type + " is not supported");
    // Dereferencing l.data is valid here because the Attr calls above throw when there is no
    // <data>.
    std::size_t offset = Unsigned(l, *l.data, "offset");
    std::size_t size = Unsigned(l, *l.data, "size");
    // The product cannot overflow: `count` is at most 2^24 and `width` at most 8, which gives
    // 2^27.
    if (size != count * width)
      Fail(l, "size " + std::to_string(size) + " does not hold " + to_string(shape) + " of " + type);
    if (!weights_) Fail(l, "no weights file");
    // The offset is tested first so that the subtraction cannot wrap below zero. With 100 bytes of
    // weights, offset 96 and size 8, the 8 exceeds the 4 bytes left and the constant is refused.
    if (offset > weights_->size() || size > weights_->size() - offset)
      Fail(l, "bytes " + std::to_string(offset) + " to " + std::to_string(std::uint64_t{offset} + size) +
                  " lie past the end of the weights (" + std::to_string(weights_->size()) + " bytes)");
    if (l.outputs[0].dims != shape)
      Fail(l, "output port declares " + to_string(l.outputs[0].dims) + " but the constant is " + to_string(shape));
    const std::uint8_t* bytes = weights_->data() + offset;
    if (type == "f32") {
      // Limits the sum over the model's float constants; a single tensor is already bounded by
      // Elements.
      if (count > kMaxWorkingElements - model_->constants.size())
        Fail(l, "constants above " + std::to_string(kMaxWorkingElements) + " floats");
      Value v;
      v.shape = shape;
      v.size = count;
      v.constant = true;
      // This offset counts from the start of Model::constants, not of a request's arena; the
      // `constant` flag tells the two apart.
      v.offset = model_->constants.size();
      model_->constants.resize(v.offset + count);
      // Copied bytewise because the offset in the file need not be aligned for a float. The bytes
      // are taken as they stand, in the machine's own byte order.
      std::memcpy(model_->constants.data() + v.offset, bytes, size);
      model_->values.push_back(std::move(v));
      l.outputs[0].value = model_->values.size() - 1;
      return;
    }
    // At most one dimension and kMaxRank entries. The entry limit also bounds how many parts a
    // VariadicSplit can have.
    if (shape.size() > 1 || count > kMaxRank)
      Fail(l, "integer constants are shapes, axes or lengths: " + to_string(shape) + " is not");
    std::vector<std::int64_t> ints(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (width == 8) {
        std::memcpy(&ints[i], bytes + 8 * i, 8);
      } else {
        std::int32_t v;
        std::memcpy(&v, bytes + 4 * i, 4);
        // Widening keeps the sign, so a -1 stored as i32 still means an inferred dimension.
        ints[i] = v;
      }
    }
    // The output's value is left at kNone on purpose: users fetch these numbers through IntsIn,
    // and In refuses them as data.
    l.ints = std::move(ints);
    l.int_shape = shape;
  }

  static std::optional<Shape> Broadcast(const Shape& a, const Shape& b) {
    // Shapes are aligned at their last dimension and the shorter one is filled with leading ones:
    // [4,1] with [3] gives [4,3], while [2] with [3] gives nullopt.
    std::size_t rank = std::max(a.size(), b.size());
    Shape out(rank);
    for (std::size_t i = 0; i < rank; ++i) {
      std::size_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
      std::size_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
      if (da != db && da != 1 && db != 1) return std::nullopt;
      out[i] = std::max(da, db);
    }
    return out;
  }

  // Strides of `in` over the index space `out` (0 where broadcast).
  static std::vector<std::size_t> Strides(const Shape& in, const Shape& out) {
    // Expects `in` to broadcast to `out`. Walking from the last dimension, [3,1,5] over [2,3,4,5]
    // gives {0,5,0,1}: the missing leading dimension and the 1 repeat, and a step along the 3
    // skips 5 elements.
    std::vector<std::size_t> strides(out.size(), 0);
    std::size_t stride = 1;
    for (std::size_t i = in.size(); i-- > 0;) {
      std::size_t o = i + (out.size() - in.size());
      strides[o] = in[i] == 1 ? 0 : stride;
      stride *= in[i];
    }
    return strides;
  }

  std::size_t Axis(const Layer& l, std::int64_t axis, std::size_t rank) {
    std::int64_t r = static_cast<std::int64_t>(rank);
    // Negative axes count from the end: for rank 2 the range is -2 to 1, and -1 becomes 1.
    if (axis < -r || axis >= r) Fail(l, "axis " + std::to_string(axis) + " outside rank " + std::to_string(rank));
    return static_cast<std::size_t>(axis < 0 ? axis + r : axis);
  }

  // Plans one layer, whose producers must have been planned already. The branches check the layer
  // first, then place the output and append the step, so the steps end up in the order of the
  // calls.
  void PlanLayer(Layer& l) {
    static const std::map<std::string, Op> kBinary = {{"Add", Op::kAdd},           {"Subtract", Op::kSubtract},
                                                      {"Multiply", Op::kMultiply}, {"Divide", Op::kDivide},
                                                      {"Maximum", Op::kMaximum},   {"Minimum", Op::kMinimum}};
    static const std::map<std::string, Op> kUnary = {{"Sqrt", Op::kSqrt}, {"Log", Op::kLog},
                                                     {"Exp", Op::kExp},   {"Sigmoid", Op::kSigmoid},
                                                     {"Tanh", Op::kTanh}, {"Clamp", Op::kClamp}};
    // Declared input dims must be those the producer gives.
    for (std::size_t i = 0; i < l.inputs.size(); ++i) {
      const Layer& from = layers_[l.sources[i].first];
      const Port& out = from.outputs[l.sources[i].second];
      if (out.dims != l.inputs[i].dims)
        Fail(l, "input port " + std::to_string(l.inputs[i].id) + " declares " + to_string(l.inputs[i].dims) +
                    " but receives " + to_string(out.dims));
    }
    Step step;
    if (l.type == "Parameter") {
      Count(l, 0, 1);
      const std::string& type = Attr(l, "element_type");
      if (type != "f32") Fail(l, "element type " + type + " is not supported (f32 is)");
      Shape shape = ParseShape(l, Attr(l, "shape"));
      Produce(l, 0, shape);
      // A Parameter gets a buffer but no step, since the caller fills it before the run.
      model_->input_values.push_back(l.outputs[0].value);
      model_->inputs.push_back({FirstName(l.outputs[0].names), ElementType::f32, shape});
      return;
    }
    if (l.type == "Const") {
      ReadConst(l);
      return;
    }
    if (l.type == "Result") {
      Count(l, 1, 0);
      std::size_t in;
      const Value& v = In(l, 0, &in);
      // A copy, because NewValue on the next line may move the vector that `v` refers to.
      Shape shape = v.shape;
      // A result gets a buffer of its own, even if it merely hands back an input, a constant or a
      // value that another result also returns.
      std::size_t out = NewValue(l, shape);
      model_->output_values.push_back(out);
      const Layer& from = layers_[l.sources[0].first];
      // The output's name is that of the producer's port; a Result has no output port to carry
      // one.
      model_->outputs.push_back({FirstName(from.outputs[l.sources[0].second].names), ElementType::f32, shape});
      step.op = Op::kCopy;
      step.in = {in};
      step.out = {out};
      model_->steps.push_back(std::move(step));
      return;
    }
    if (auto it = kBinary.find(l.type); it != kBinary.end()) {
      Count(l, 2, 1);
      std::size_t a, b;
      Shape sa = In(l, 0, &a).shape;
      Shape sb = In(l, 1, &b).shape;
      const std::string* mode = OptAttr(l, "auto_broadcast");
      std::optional<Shape> shape;
      // Without the attribute, numpy broadcasting applies; "none" demands identical shapes.
      if (!mode || *mode == "numpy") {
        shape = Broadcast(sa, sb);
      } else if (*mode == "none") {
        if (sa == sb) shape = sa;
      } else {
        Fail(l, "auto_broadcast " + *mode + " is not supported");
      }
      if (!shape) Fail(l, "shapes " + to_string(sa) + " and " + to_string(sb) + " do not broadcast");
      Produce(l, 0, *shape);
      step.op = it->second;
      step.in = {a, b};
      step.out = {l.outputs[0].value};
      // For [1,321] with [1,1], dims are {1,321}, stride_a is {0,1} and stride_b is {0,0}, so the
      // single element of b is used for all 321.
      step.dims = *shape;
      step.stride_a = Strides(sa, *shape);
      step.stride_b = Strides(sb, *shape);
      model_->steps.push_back(std::move(step));
      return;
    }
    if (auto it = kUnary.find(l.type); it != kUnary.end()) {
      Count(l, 1, 1);
      std::size_t a;
      Shape shape = In(l, 0, &a).shape;
      step.op = it->second;
      if (step.op == Op::kClamp) {
        double lo = Real(l, Attr(l, "min"), "min");
        double hi = Real(l, Attr(l, "max"), "max");
        // Negated so that a NaN bound is refused too. The test comes before the narrowing to
        // float, on the numbers as written.
        if (!(lo <= hi)) Fail(l, "min above max");
        step.lo = ToFloat(lo);
        step.hi = ToFloat(hi);
      }
      Produce(l, 0, shape);
      step.in = {a};
      step.out = {l.outputs[0].value};
      model_->steps.push_back(std::move(step));
      return;
    }
    if (l.type == "MatMul") {
      PlanMatMul(l, step);
      return;
    }
    if (l.type == "Concat") {
      if (l.inputs.empty()) Fail(l, "no inputs");
      // Checks for exactly one output; comparing the input count with itself leaves the number of
      // inputs free.
      Count(l, l.inputs.size(), 1);
      Shape first = In(l, 0).shape;
      if (first.empty()) Fail(l, "scalars cannot be joined");
      std::size_t axis = Axis(l, Int(l, Attr(l, "axis")), first.size());
      Shape shape = first;
      // The axis starts at zero and collects the sizes of the inputs in the loop below.
      shape[axis] = 0;
      for (std::size_t i = 0; i < l.inputs.size(); ++i) {
        std::size_t v;
        const Shape& s = In(l, i, &v).shape;
        if (s.size() != first.size()) Fail(l, "inputs of different ranks");
        for (std::size_t d = 0; d < s.size(); ++d) {
          if (d != axis && s[d] != first[d])
            Fail(l, "shapes " + to_string(first) + " and " + to_string(s) + " differ beside the axis");
        }
        shape[axis] += s[axis];
        step.in.push_back(v);
        // Floats one input adds per outer row. On axis 1, [2,3,4] gives 24 / 2 = 12 and [2,5,4]
        // gives 20, so the output [2,8,4] has 2 rows of 32.
        step.chunks.push_back(Elements(l, s) / Outer(s, axis));
      }
      Elements(l, shape);
      Produce(l, 0, shape);
      step.op = Op::kConcat;
      step.outer = Outer(shape, axis);
      step.out = {l.outputs[0].value};
      model_->steps.push_back(std::move(step));
      return;
    }
    if (l.type == "Reshape") {
      Count(l, 2, 1);
      std::size_t a;
      const Value& in = In(l, 0, &a);
      Shape pattern_shape;
      const auto& pattern = IntsIn(l, 1, &pattern_shape);
      if (pattern_shape.size() != 1) Fail(l, "the target shape must be one-dimensional");
      bool special_zero = Flag(l, "special_zero");
      Shape shape(pattern.size());
      std::size_t known = 1;
      std::optional<std::size_t> infer;
      for (std::size_t i = 0; i < pattern.size(); ++i) {
        std::int64_t p = pattern[i];
        // The -1 is left out of `known` and filled in after the loop, when the product of the
        // other dimensions is complete.
        if (p == -1) {
          if (infer) Fail(l, "more than one -1 in the target shape");
          infer = i;
          continue;
        }
        if (p == 0 && special_zero) {
          if (i >= in.shape.size()) Fail(l, "0 copies a dimension the input lacks");
          shape[i] = in.shape[i];
        } else if (p <= 0 || static_cast<std::uint64_t>(p) > kMaxTensorElements) {
          Fail(l, "target dimension " + std::to_string(p) + " is not valid");
        } else {
          shape[i] = static_cast<std::size_t>(p);
        }
        // shape[i] is at least 1 here, since a copied dimension is non-zero and an explicit one
        // was checked, so the division is defined.
        if (known > kMaxTensorElements / shape[i]) Fail(l, "target shape too large");
        known *= shape[i];
      }
      if (infer) {
        // Input [2,12] with the target 0,-1,4 and special_zero set has known = 2 * 4 = 8, so the
        // -1 becomes 24 / 8 = 3 and the shape [2,3,4].
        if (in.size % known) Fail(l, to_string(in.shape) + " cannot be reshaped to the target");
        shape[*infer] = in.size / known;
      }
      if (Elements(l, shape) != in.size) Fail(l, to_string(in.shape) + " cannot be reshaped to " + to_string(shape));
      Produce(l, 0, shape);
      // A reshape keeps the elements in their row-major order, so a plain copy is the whole
      // operation.
      step.op = Op::kCopy;
      step.in = {a};
      step.out = {l.outputs[0].value};
      model_->steps.push_back(std::move(step));
      return;
    }
    if (l.type == "VariadicSplit") {
      Count(l, 3, kNone);
      std::size_t a;
      Shape shape = In(l, 0, &a).shape;
      Shape axis_shape, lengths_shape;
      const auto& axis_v = IntsIn(l, 1, &axis_shape);
      if (axis_v.size() != 1) Fail(l, "the axis must be one value");
      const auto& lengths = IntsIn(l, 2, &lengths_shape);
      if (lengths_shape.size() != 1) Fail(l, "the split lengths must be one-dimensional");
      if (shape.empty()) Fail(l, "a scalar cannot be split");
      std::size_t axis = Axis(l, axis_v[0], shape.size());
      if (lengths.size() != l.outputs.size())
        Fail(l, std::to_string(l.outputs.size()) + " outputs for " + std::to_string(lengths.size()) + " lengths");
      std::optional<std::size_t> infer;
      std::size_t sum = 0;
      Shape parts(lengths.size());
      for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] == -1) {
          if (infer) Fail(l, "more than one -1 among the lengths");
          // The upper bound also keeps `sum` small: there are at most kMaxRank lengths, each no
          // larger than the split dimension.
          infer = i;
        } else if (lengths[i] <= 0 || static_cast<std::uint64_t>(lengths[i]) > shape[axis]) {
          Fail(l, "length " + std::to_string(lengths[i]) + " is not valid for " + to_string(shape));
        } else {
          parts[i] = static_cast<std::size_t>(lengths[i]);
          sum += parts[i];
        }
      }
      if (infer) {
        // `>=` rather than `>`, so that the inferred part has at least one element. Splitting 321
        // into 100, -1 and 21 gives sum 121 and the middle part 200.
        if (sum >= shape[axis]) Fail(l, "the lengths do not add up to " + std::to_string(shape[axis]));
        parts[*infer] = shape[axis] - sum;
      } else if (sum != shape[axis]) {
        Fail(l, "the lengths do not add up to " + std::to_string(shape[axis]));
      }
      step.op = Op::kSplit;
      step.in = {a};
      step.outer = Outer(shape, axis);
      for (std::size_t i = 0; i < parts.size(); ++i) {
        Shape s = shape;
        s[axis] = parts[i];
        Produce(l, i, s);
        step.out.push_back(l.outputs[i].value);
        // The floats of this part in one outer row. For [1,321] split on axis 1 as above, outer is
        // 1 and the chunks are 100, 200 and 21.
        step.chunks.push_back(Elements(l, s) / step.outer);
      }
      model_->steps.push_back(std::move(step));
      return;
    }
    Fail(l, "unknown operation");
  }

  // Multiplies the dimensions before `axis`; for axis 0 the product is empty and the result 1.
  static std::size_t Outer(const Shape& s, std::size_t axis) {
    std::size_t n = 1;
    for (std::size_t d = 0; d < axis; ++d) n *= s[d];
    return n;
  }

  // The whole text must be the number: "-1" is accepted, while " 1", "+1" and "1.0" are refused.
  static std::int64_t Int(const Layer& l, const std::string& text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) Fail(l, "\"" + text + "\" is not an integer");
    return v;
  }

  static std::string FirstName(const std::string& names) {
    std::string first = names.substr(0, names.find(','));
    auto keep = [](char c) { return c != ' '; };
    auto b = std::find_if(first.begin(), first.end(), keep);
    auto e = std::find_if(first.rbegin(), first.rend(), keep).base();
    // For a name of blanks alone, `b` is the end and `e` the beginning, so the comparison yields
    // "" instead of an inverted range. "ref_re, x" gives "ref_re".
    return b < e ? std::string(b, e) : std::string();
  }

  void PlanMatMul(Layer& l, Step& step) {
    Count(l, 2, 1);
    std::size_t a, b;
    Shape sa = In(l, 0, &a).shape;
    Shape sb = In(l, 1, &b).shape;
    if (sa.empty() || sb.empty()) Fail(l, "scalars cannot be multiplied as matrices");
    step.transpose_a = Flag(l, "transpose_a");
    step.transpose_b = Flag(l, "transpose_b");
    // A vector is treated as a matrix with an extra dimension of 1, a row on the left and a column
    // on the right, and its transpose flag is ignored. The extra dimension is left out of the
    // output: [321] times [321,64] gives [64].
    bool vec_a = sa.size() == 1, vec_b = sb.size() == 1;
    if (vec_a) {
      sa = {1, sa[0]};
      step.transpose_a = false;
    }
    if (vec_b) {
      sb = {sb[0], 1};
      step.transpose_b = false;
    }
    std::size_t ra = sa.size(), rb = sb.size();
    // The flags just swap which of the last two dimensions is read as rows and which as columns;
    // the data stays as stored, and the step keeps the flags for the run.
    std::size_t m = step.transpose_a ? sa[ra - 1] : sa[ra - 2];
    std::size_t ka = step.transpose_a ? sa[ra - 2] : sa[ra - 1];
    std::size_t kb = step.transpose_b ? sb[rb - 1] : sb[rb - 2];
    std::size_t n = step.transpose_b ? sb[rb - 2] : sb[rb - 1];
    if (ka != kb) Fail(l, "inner dimensions " + std::to_string(ka) + " and " + std::to_string(kb) + " differ");
    // What precedes the last two dimensions is the batch, broadcast on its own. For two plain
    // matrices it is empty.
    Shape batch_a(sa.begin(), sa.end() - 2), batch_b(sb.begin(), sb.end() - 2);
    auto batch = Broadcast(batch_a, batch_b);
    if (!batch) Fail(l, "batch dimensions " + to_string(batch_a) + " and " + to_string(batch_b) + " do not broadcast");
    Shape shape = *batch;
    if (!vec_a) shape.push_back(m);
    if (!vec_b) shape.push_back(n);
    Produce(l, 0, shape);
    std::size_t batches = 1;
    for (std::size_t d : *batch) batches *= d;
    auto stride_a = Strides(batch_a, *batch), stride_b = Strides(batch_b, *batch);
    // Sized after Produce, whose limit on output elements also bounds the batch count. Without
    // batch dimensions the count is 1 and the loop runs once.
    step.batch_a.resize(batches);
    step.batch_b.resize(batches);
    std::vector<std::size_t> idx(batch->size(), 0);
    for (std::size_t i = 0; i < batches; ++i) {
      std::size_t oa = 0, ob = 0;
      for (std::size_t d = 0; d < idx.size(); ++d) {
        oa += idx[d] * stride_a[d];
        ob += idx[d] * stride_b[d];
      }
      // The strides count whole matrices, so they are scaled by the matrix size. For A [2,1,3,4]
      // and B [5,4,6] there are 10 batches; batch 7 has index {1,2}, so A starts at 1 * 12 = 12
      // and B at 2 * 24 = 48.
      step.batch_a[i] = oa * m * ka;
      step.batch_b[i] = ob * kb * n;
      // Advances the index like an odometer, last dimension fastest, which matches the row-major
      // order of the output's batches.
      for (std::size_t d = idx.size(); d-- > 0;) {
        if (++idx[d] < (*batch)[d]) break;
        idx[d] = 0;
      }
    }
    step.m = m;
    step.k = ka;
    step.n = n;
    step.op = Op::kMatMul;
    step.in = {a, b};
    step.out = {l.outputs[0].value};
    model_->steps.push_back(std::move(step));
  }

  void Plan() {
    // Runs first, so a cycle is refused before anything is placed.
    std::vector<std::size_t> order = Order();
    // Inputs and outputs keep the order of the file, whatever the edges.
    for (Layer& l : layers_) {
      if (l.type == "Parameter") PlanLayer(l);
    }
    // Parameters are done already and Results must wait, so both are skipped here. The remaining
    // layers follow the sorted order, because In needs the producer's value to exist.
    for (std::size_t i : order) {
      if (layers_[i].type != "Parameter" && layers_[i].type != "Result") PlanLayer(layers_[i]);
    }
    // Results come last so that every value they copy has been planned, whatever their place in
    // the file.
    for (Layer& l : layers_) {
      if (l.type == "Result") PlanLayer(l);
    }
    if (model_->inputs.empty()) throw Exception("the model has no inputs");
    if (model_->outputs.empty()) throw Exception("the model has no outputs");
  }

  // Borrowed from the caller and read during planning alone; the floats that the model keeps are
  // copied into its constants.
  const std::vector<std::uint8_t>* weights_;
  std::shared_ptr<Model> model_;
  std::vector<Layer> layers_;
  // From a layer's id in the file to its index in layers_.
  std::map<std::size_t, std::size_t> by_id_;
};

}  // namespace

std::shared_ptr<Model> ReadModel(std::string_view xml, const std::vector<std::uint8_t>* weights,
                                 const std::string& name) {
  auto model = std::make_shared<Model>();
  model->name = name;
  // The Reader fills the same Model through its shared pointer. If it throws, the partly filled
  // Model is released and nothing is returned.
  Reader(weights, model).Read(xml);
  return model;
}

}  // namespace aie::infer::detail
