/*
 * Gives each store status a short fixed text; the views point at string literals, so nothing is
 * allocated.
 */
#include "core/link/secret_store.h"

namespace zelvo {

std::string_view toString(SecretStore::Status status) {
  switch (status) {
    case SecretStore::Status::ok:
      return "ok";
    case SecretStore::Status::notFound:
      return "not found";
    case SecretStore::Status::invalid:
      return "invalid";
    case SecretStore::Status::unavailable:
      return "unavailable";
    case SecretStore::Status::failed:
      return "failed";
  }
  // Reached only by a value outside the enumeration.
  return "failed";
}

}  // namespace zelvo
