#pragma once

#include "support/Json.h"

namespace zor {

// Keeps passwords out of what the endpoint answers. Every password of the
// configuration (the endpoint's, the configuration server's, a reader's
// account and database passwords, a beat receiver's and its API key) is
// answered as the fixed Placeholder, never in its stored form, which the
// program can turn back into the password. A change that carries the placeholder keeps the
// stored value it stands for.
//
// Stateless; any thread.
class TStoredPasswords {
 public:
  TStoredPasswords() = delete;

  static constexpr const char* Placeholder = "********";

  // Every non-empty password of ADocument (a configuration in its file
  // form) replaced by Placeholder.
  static void Hide(TJSONValue& ADocument);
  // Every password of ABody (a change) that is Placeholder replaced by the
  // stored value it stands for in ACurrent (the configuration in its file
  // form): the same key of the same object, where objects in lists are
  // matched by their "name", "host", "port" and "protocol" (a reader by its
  // name, a beat receiver by its address). A placeholder that stands for
  // nothing is removed.
  static void Restore(TJSONValue& ABody, const TJSONValue& ACurrent);
};

}  // namespace zor
