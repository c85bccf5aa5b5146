#pragma once

// Owning handles for GLib objects. Internal to the keyring store (and its
// tests): no public header of the link includes GLib.

#include "core/protocol/c_deleter.h"

#include <glib-object.h>

#include <memory>

namespace zelvo::glib {

using ErrorPtr = std::unique_ptr<GError, CDeleter<g_error_free>>;
using VariantPtr = std::unique_ptr<GVariant, CDeleter<g_variant_unref>>;
using HashTablePtr = std::unique_ptr<GHashTable, CDeleter<g_hash_table_unref>>;
using MainContextPtr = std::unique_ptr<GMainContext, CDeleter<g_main_context_unref>>;
template <typename T>
using ObjectPtr = std::unique_ptr<T, CDeleter<g_object_unref>>;

}  // namespace zelvo::glib
