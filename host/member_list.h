// The names of a package's members, in the form that the filter reads them.

#ifndef HOST_MEMBER_LIST_H_
#define HOST_MEMBER_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "amdel8/host_file.h"

namespace amdel8::host {

class MemberList {
 public:
  void Add(std::string_view name) {
    entries_.push_back({.name_offset = static_cast<uint32_t>(name_pool_.size()), .reserved = {}});
    name_pool_.append(name).push_back('\0');
  }

  // Points `directory` at this list, which must then stay as it is.
  void Describe(MemberDirectory* directory) const {
    directory->entries = entries_.data();
    directory->member_count = entries_.size();
    directory->name_pool = name_pool_.data();
  }

 private:
  std::vector<MemberEntry> entries_;
  std::string name_pool_;
};

}  // namespace amdel8::host

#endif  // HOST_MEMBER_LIST_H_
