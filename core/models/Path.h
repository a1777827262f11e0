#pragma once

#include <string>
#include <string_view>

namespace trevio {

// File-system path texts, handled the way the workstation side of the product always has
// (the platform's string path rules), so names and extensions match what users see:
//   lastPathComponent("/a/b.wav/") == "b.wav", ("/") == "/", ("") == ""
//   pathExtension("b.tar.gz") == "gz"; (".wav") == "" (a dot file has no extension);
//     ("a.") == "" (nothing after the dot)
//   deletingPathExtension("/a/b.wav") == "/a/b"; (".wav") == ".wav"; ("a.") == "a.";
//     ("/a/") == "/a"
//   joinPath("/a/", "b") == "/a/b"; joinPath("", "b") == "b"
// Runs of "/" count as one and a trailing "/" is ignored (except for the root itself).

std::string lastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);
std::string deletingPathExtension(std::string_view path);

// Appends a component with one "/" between the parts; an empty directory yields the
// component alone. The result has its runs of "/" collapsed and no trailing "/".
std::string joinPath(std::string_view directory, std::string_view component);

}  // namespace trevio
