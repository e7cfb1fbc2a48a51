#pragma once

// The traits that generated code specialises for every record and enum, in the source file of
// the family that declares it; only the engine's templates read them.

#include <cstdint>

namespace korvel::codec {

// Specialised by generated code.
template <class T>
struct RecordTraits;  // records and struct variants
template <class T>
struct EnumTraits;  // enums of unit variants
template <class T>
struct TaggedTraits;  // internally tagged enums

// How a field behaves when its key is missing (or its element, in the array form).
enum class Missing : std::uint8_t {
  Required,     // an error
  Optional,     // none in the object form; the array form still needs the element
  Default,      // the field's default, in both forms
  DefaultNone,  // an optional whose default is none, in both forms
};

}  // namespace korvel::codec
