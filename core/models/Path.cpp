#include "core/models/Path.h"

#include <cstddef>

namespace trevio {
namespace {

// Collapses runs of "/" and drops a trailing "/" unless the whole path is the root.
std::string fixingSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Where the last component of a fixed path starts.
std::size_t lastComponentStart(std::string_view fixed) {
  if (fixed == "/") return 0;
  const auto slash = fixed.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The position of the dot that starts the extension of a fixed path, or npos. A dot that
// opens the component (a dot file) or closes it (nothing follows) starts no extension.
std::size_t extensionDot(std::string_view fixed) {
  const std::size_t start = lastComponentStart(fixed);
  const std::size_t dot = fixed.rfind('.');
  if (dot == std::string_view::npos || dot <= start || dot + 1 == fixed.size()) {
    return std::string_view::npos;
  }
  return dot;
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
  const std::string fixed = fixingSlashes(path);
  return fixed.substr(lastComponentStart(fixed));
}

std::string pathExtension(std::string_view path) {
  const std::string fixed = fixingSlashes(path);
  const std::size_t dot = extensionDot(fixed);
  return dot == std::string::npos ? std::string() : fixed.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path) {
  std::string fixed = fixingSlashes(path);
  const std::size_t dot = extensionDot(fixed);
  if (dot != std::string::npos) fixed.erase(dot);
  return fixed;
}

std::string joinPath(std::string_view directory, std::string_view component) {
  if (directory.empty()) return fixingSlashes(component);
  std::string joined(directory);
  joined += '/';
  joined += component;
  return fixingSlashes(joined);
}

}  // namespace trevio
