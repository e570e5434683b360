/*
 * Swaps configuration passwords for a placeholder in what the endpoint answers, and swaps them
 * back in incoming changes. Hide walks the whole document and replaces non-empty strings under the
 * password keys. Restore walks a change beside the current configuration, key by key. List items
 * are paired through Partner and SameItem.
 */
#include "management/StoredPasswords.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zor {

namespace {

// The password keys of the configuration's key tables (collector, reader,
// beat receiver), and a beat receiver's API key, kept like a password.
constexpr std::array<std::string_view, 5> PasswordKeys = {"password", "configServerPassword", "winAcctPassword",
                                                          "dbPassword", "apiKey"};

bool IsPasswordKey(std::string_view AKey) {
  return std::find(PasswordKeys.begin(), PasswordKeys.end(), AKey) != PasswordKeys.end();
}

bool IsPlaceholder(const TJSONValue& AValue) {
  return AValue.is_string() && AValue.get_ref<const std::string&>() == TStoredPasswords::Placeholder;
}

// Two objects of a list stand for the same thing.
bool SameItem(const TJSONValue& AFirst, const TJSONValue& ASecond) {
  for (const char* key : {"name", "host", "port", "protocol"}) {
    const auto first = AFirst.find(key);
    const auto second = ASecond.find(key);
    // A key counts as matching when both objects lack it, so two objects with none of the four
    // keys match each other.
    if ((first == AFirst.end()) != (second == ASecond.end())) return false;
    if (first != AFirst.end() && *first != *second) return false;
  }
  return true;
}

const TJSONValue* Partner(const TJSONValue& AItem, const TJSONValue* AList) {
  if (AList == nullptr || !AList->is_array()) return nullptr;
  for (const TJSONValue& candidate : *AList)
    if (candidate.is_object() && SameItem(AItem, candidate)) return &candidate;
  return nullptr;
}

}  // namespace

void TStoredPasswords::Hide(TJSONValue& ADocument) {
  if (ADocument.is_array()) {
    for (TJSONValue& item : ADocument) Hide(item);
    return;
  }
  if (!ADocument.is_object()) return;
  for (auto& [key, value] : ADocument.items()) {
    if (IsPasswordKey(key) && value.is_string()) {
      // Empty passwords stay empty, so an answer shows whether a password is set. A non-string
      // password value is walked into like any other value.
      if (!value.get_ref<const std::string&>().empty()) value = Placeholder;
    } else {
      Hide(value);
    }
  }
}

void TStoredPasswords::Restore(TJSONValue& ABody, const TJSONValue& ACurrent) {
  if (!ABody.is_object()) return;
  const TJSONValue* current = ACurrent.is_object() ? &ACurrent : nullptr;
  // The loop advances the iterator by hand because erase invalidates it and returns the next one.
  for (auto entry = ABody.begin(); entry != ABody.end();) {
    const std::string key = entry.key();
    TJSONValue& value = entry.value();
    const TJSONValue* stored = nullptr;
    if (current != nullptr) {
      const auto found = current->find(key);
      if (found != current->end()) stored = &*found;
    }
    if (IsPasswordKey(key) && IsPlaceholder(value)) {
      if (stored == nullptr) {
        // The `continue` skips the increment below, since erase already moved on.
        entry = ABody.erase(entry);
        continue;
      }
      value = *stored;
    } else if (value.is_object()) {
      // Without a stored counterpart a null value is passed, so placeholders nested in a new
      // object are removed.
      Restore(value, stored != nullptr ? *stored : TJSONValue());
    } else if (value.is_array()) {
      for (TJSONValue& item : value) {
        if (!item.is_object()) continue;
        // Each list item is paired with its counterpart in the stored list, if any; otherwise its
        // placeholders are removed.
        const TJSONValue* partner = Partner(item, stored);
        Restore(item, partner != nullptr ? *partner : TJSONValue());
      }
    }
    ++entry;
  }
}

}  // namespace zor
