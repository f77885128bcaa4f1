// Byte vectors from a fixture file of "name hex" lines ("-" for no bytes),
// as the checked-in generators write them.
#ifndef OVX_TEST_VECTORS_H
#define OVX_TEST_VECTORS_H

#include <map>
#include <string>

namespace ovxtest {

class Vectors {
 public:
  // Vectors reads |path| (relative to the fixture directory); a file that
  // cannot be read fails the test.
  explicit Vectors(const std::string& path);

  // Bytes returns the vector's bytes; an unknown name fails the test and
  // gives an empty string.
  std::string Bytes(const std::string& name) const;

 private:
  std::map<std::string, std::string> bytes_;
};

// RecordVectors is xdr/records.txt (make_records.py's vectors), read once.
const Vectors& RecordVectors();

}  // namespace ovxtest

#endif
