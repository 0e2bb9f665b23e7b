#pragma once
// Template bodies of the struct decoder declared in json.hpp.
#include <fmt/format.h>

namespace mt5_bridge_core::json {

template <class T>
std::optional<std::string> decode_members_into(const std::vector<const Member*>& members, const StructSpec<T>& spec,
                                               T& out) {
  std::vector<bool> seen(spec.fields.size(), false);
  for (const Member* m : members) {
    size_t idx = spec.fields.size();
    for (size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].key == m->first) {
        idx = i;
        break;
      }
    }
    if (idx == spec.fields.size()) continue;  // not a field: skipped with its value
    const auto& f = spec.fields[idx];
    if (seen[idx]) return fmt::format("duplicate field `{}`", f.key);
    seen[idx] = true;
    if (m->second.is_null() && f.presence != Presence::Optional) {
      // Null is "no value" only for optional fields; the field's own reader
      // produces the invalid-type text with its expectation.
    }
    if (auto e = f.read(m->second, out)) return e;
  }
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    if (seen[i]) continue;
    const auto& f = spec.fields[i];
    if (f.presence == Presence::Required) return fmt::format("missing field `{}`", f.key);
  }
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    if (seen[i]) continue;
    const auto& f = spec.fields[i];
    if (f.presence == Presence::Defaulted && f.fill_default) f.fill_default(out);
  }
  return std::nullopt;
}

template <class T>
std::optional<std::string> decode_items_into(const Value* const* items, size_t count, const StructSpec<T>& spec,
                                             T& out) {
  const size_t n = spec.fields.size();
  for (size_t i = 0; i < n; ++i) {
    const auto& f = spec.fields[i];
    if (i < count) {
      if (auto e = f.read(*items[i], out)) return e;
    } else if (f.presence == Presence::Defaulted) {
      if (f.fill_default) f.fill_default(out);
    } else {
      return fmt::format("invalid length {}, expected {} with {} element{}", i, spec.expecting, n, n == 1 ? "" : "s");
    }
  }
  if (count > n) {
    return fmt::format("invalid length {}, expected {} element{} in sequence", count, n, n == 1 ? "" : "s");
  }
  return std::nullopt;
}

template <class T>
std::optional<std::string> decode_struct_into(const Value& v, const StructSpec<T>& spec, T& out,
                                              std::string_view invalid_type_expectation) {
  if (v.kind == Kind::Object) {
    std::vector<const Member*> ms;
    ms.reserve(v.members.size());
    for (const auto& m : v.members) ms.push_back(&m);
    return decode_members_into(ms, spec, out);
  }
  if (v.kind == Kind::Array) {
    std::vector<const Value*> items;
    items.reserve(v.items.size());
    for (const auto& it : v.items) items.push_back(&it);
    return decode_items_into(items.data(), items.size(), spec, out);
  }
  return invalid_type(v, invalid_type_expectation);
}

}  // namespace mt5_bridge_core::json

namespace mt5_bridge_core::json {

template <class>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
  using cls = C;
  using type = M;
};

template <class>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};

// Reads a field into `out.*Ptr` with `Fn` (a `Result<M>(const Value&)`);
// for a `std::optional` member, null means no value.
template <auto Ptr, auto Fn>
std::optional<std::string> read_member(const Value& v, typename member_traits<decltype(Ptr)>::cls& out) {
  using M = typename member_traits<decltype(Ptr)>::type;
  if constexpr (is_optional<M>::value) {
    if (v.is_null()) {
      (out.*Ptr).reset();
      return std::nullopt;
    }
  }
  auto r = Fn(v);
  if (!r) return r.error();
  out.*Ptr = std::move(*r);
  return std::nullopt;
}

template <auto Ptr, auto Fn>
FieldSpec<typename member_traits<decltype(Ptr)>::cls> required(std::string_view key) {
  return {key, Presence::Required, &read_member<Ptr, Fn>, nullptr};
}
// An absent key keeps the member's initial value: records are decoded into
// freshly constructed targets whose member initialisers hold the defaults.
template <auto Ptr, auto Fn>
FieldSpec<typename member_traits<decltype(Ptr)>::cls> defaulted(std::string_view key) {
  return {key, Presence::Defaulted, &read_member<Ptr, Fn>, nullptr};
}
template <auto Ptr, auto Fn>
FieldSpec<typename member_traits<decltype(Ptr)>::cls> optional(std::string_view key) {
  static_assert(is_optional<typename member_traits<decltype(Ptr)>::type>::value, "optional field needs std::optional");
  return {key, Presence::Optional, &read_member<Ptr, Fn>, nullptr};
}

// A JSON array whose elements are each read by `Fn`; the first failure fails the list.
template <class E, auto Fn>
Result<std::vector<E>> as_list(const Value& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<E> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    auto r = Fn(item);
    if (!r) return std::move(r).take_error();
    out.push_back(std::move(*r));
  }
  return out;
}

// Reads a record given as an object or an array; `name` is e.g. "struct OhlcvBar".
template <class T>
Result<T> decode_record(const Value& v, const StructSpec<T>& spec) {
  T out{};
  if (auto e = decode_struct_into(v, spec, out, spec.expecting)) return err(std::move(*e));
  return out;
}

}  // namespace mt5_bridge_core::json
