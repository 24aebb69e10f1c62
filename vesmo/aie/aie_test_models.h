/*
 * Writes small model files for tests and makes reduced copies of existing ones. WritePassModel
 * turns a PassModel into a description with one Parameter layer per input, one Result layer per
 * output and an edge joining each output to its source, next to an empty weights file with the
 * same stem. CopyModelWithout instead copies a model line by line and leaves out the lines that
 * contain a fragment.
 */
#pragma once

// Test support: small hand-written models in the engine's IR subset, and
// where the generated models of the build are.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace aie {
namespace test {

// A model whose outputs are inputs: output i is input source[i]. shapes[i]
// is input i's shape.
struct PassModel {
  std::vector<std::vector<int>> input_shapes;
  // Each entry indexes input_shapes directly, so it must be from 0 to input_shapes.size() - 1. An
  // input may feed several outputs or none.
  std::vector<int> sources;
  std::string version_line;  // written into rt_info when not empty
};

namespace detail {

inline std::string Dims(const std::vector<int>& shape) {
  std::string out;
  for (int d : shape) out += "<dim>" + std::to_string(d) + "</dim>";
  return out;
}

// {1, 321} becomes "1,321"; an empty shape gives an empty string.
inline std::string ShapeAttribute(const std::vector<int>& shape) {
  std::string out;
  for (size_t i = 0; i < shape.size(); ++i) out += (i ? "," : "") + std::to_string(shape[i]);
  return out;
}

}  // namespace detail

inline std::filesystem::path WritePassModel(const std::filesystem::path& folder, const std::string& name,
                                            const PassModel& model) {
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\"?>\n<net name=\"" << name << "\" version=\"11\">\n  <layers>\n";
  const int inputs = static_cast<int>(model.input_shapes.size());
  for (int i = 0; i < inputs; ++i) {
    const auto& shape = model.input_shapes[i];
    xml << "    <layer id=\"" << i << "\" name=\"input" << i << "\" type=\"Parameter\" version=\"opset1\">\n"
        << "      <data shape=\"" << detail::ShapeAttribute(shape) << "\" element_type=\"f32\"/>\n"
        << "      <output><port id=\"0\" precision=\"FP32\" names=\"input" << i << "\">" << detail::Dims(shape)
        << "</port></output>\n    </layer>\n";
  }
  for (size_t o = 0; o < model.sources.size(); ++o) {
    const auto& shape = model.input_shapes[model.sources[o]];
    // Result ids continue after the Parameter ids to stay unique: with 6 inputs, output 0 is layer
    // 6. The edges below rely on the same numbering.
    xml << "    <layer id=\"" << inputs + o << "\" name=\"output" << o << "\" type=\"Result\" version=\"opset1\">\n"
        << "      <input><port id=\"0\" precision=\"FP32\">" << detail::Dims(shape)
        << "</port></input>\n    </layer>\n";
  }
  xml << "  </layers>\n  <edges>\n";
  for (size_t o = 0; o < model.sources.size(); ++o) {
    xml << "    <edge from-layer=\"" << model.sources[o] << "\" from-port=\"0\" to-layer=\"" << inputs + o
        << "\" to-port=\"0\"/>\n";
  }
  xml << "  </edges>\n  <rt_info>\n";
  // Inserted verbatim, so the line must itself be well-formed XML.
  if (!model.version_line.empty()) xml << model.version_line << "\n";
  xml << "  </rt_info>\n</net>\n";
  const auto path = folder / (name + ".xml");
  // Both streams are temporaries that close at the end of their statement, so the files are
  // complete when the path is returned.
  std::ofstream(path) << xml.str();
  std::ofstream(folder / (name + ".bin"), std::ios::binary);
  return path;
}

// Just meets check_aie_model: six inputs, four outputs, 321 elements where that many are needed,
// and outputs 2 and 3 taken from inputs 4 and 5, so their sizes match.
inline PassModel IdentityPassModel() {
  PassModel model;
  model.input_shapes = {{1, 321}, {1, 321}, {1, 321}, {1, 321}, {1, 8}, {1, 8}};
  model.sources = {2, 3, 4, 5};
  model.version_line = "    <input_model value=\"pass-through 1\"/>";
  return model;
}

inline std::filesystem::path GeneratedModelFolder() { return AIE_TEST_MODELS_DIR; }

inline std::filesystem::path CopyModelWithout(const std::filesystem::path& xml, const std::filesystem::path& folder,
                                              const std::string& name, const std::string& fragment) {
  std::ifstream in(xml);
  std::ofstream out(folder / (name + ".xml"));
  std::string line;
  while (std::getline(in, line)) {
    // The whole line goes, so an element that spans several lines loses only the matching one.
    if (line.find(fragment) == std::string::npos) out << line << "\n";
  }
  std::filesystem::copy_file(std::filesystem::path(xml).replace_extension(".bin"), folder / (name + ".bin"),
                             std::filesystem::copy_options::overwrite_existing);
  return folder / (name + ".xml");
}

}  // namespace test
}  // namespace aie
