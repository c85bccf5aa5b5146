#pragma once

namespace zelvo {

// A std::unique_ptr deleter that hands the pointer to a C library's release
// function: std::unique_ptr<EVP_PKEY, CDeleter<EVP_PKEY_free>>.
template <auto Release>
struct CDeleter {
  template <typename T>
  void operator()(T* object) const noexcept {
    Release(object);
  }
};

}  // namespace zelvo
