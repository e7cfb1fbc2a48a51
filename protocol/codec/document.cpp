#include "protocol/codec/document.h"

namespace korvel::codec {

json::ReadError document_error(const TextStream& st, Error typed) {
  if (st.cur.has_error()) return st.cur.error();
  return json::detail::positioned(st.cur.text(), std::move(typed.message), st.cur.index());
}

}  // namespace korvel::codec
