/*
 * Loads named byte strings from a fixture file into a map once, at construction, and hands out
 * copies by name; a later duplicate of a name replaces the earlier one.
 */
#include "vectors.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support.h"

namespace ovxtest {

Vectors::Vectors(const std::string& path) {
  const std::string full = std::string(OVX_FIXTURE_DIR) + "/" + path;
  const auto text = ReadFile(full);
  if (!text) {
    ADD_FAILURE() << "cannot read " << full;
    return;
  }
  std::istringstream in(*text);
  std::string name, hex;
  while (in >> name >> hex) bytes_[name] = hex == "-" ? std::string() : Unhex(hex);
}

std::string Vectors::Bytes(const std::string& name) const {
  const auto it = bytes_.find(name);
  if (it == bytes_.end()) {
    ADD_FAILURE() << "no vector " << name;
    return std::string();
  }
  return it->second;
}

const Vectors& RecordVectors() {
  // Built on the first call, so a read failure is reported in the test that asks first.
  static const Vectors v("xdr/records.txt");
  return v;
}

}  // namespace ovxtest
