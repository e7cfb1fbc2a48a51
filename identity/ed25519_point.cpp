#include "identity/ed25519_point.h"

#include <gmp.h>

#include <algorithm>
#include <array>

namespace korvel {
namespace {

class Integer {
 public:
  Integer() { mpz_init(value_); }
  explicit Integer(long initial) { mpz_init_set_si(value_, initial); }
  ~Integer() { mpz_clear(value_); }
  Integer(const Integer&) = delete;
  Integer& operator=(const Integer&) = delete;
  mpz_ptr get() { return value_; }

 private:
  mpz_t value_;
};

}  // namespace

bool is_ed25519_public_key(std::span<const std::uint8_t, 32> encoded) {
  // Little-endian y; the top bit is the sign of x and plays no part in whether the point exists.
  std::array<std::uint8_t, 32> big_endian{};
  std::reverse_copy(encoded.begin(), encoded.end(), big_endian.begin());
  big_endian[0] &= 0x7f;

  Integer p(1);
  mpz_mul_2exp(p.get(), p.get(), 255);
  mpz_sub_ui(p.get(), p.get(), 19);

  Integer y;
  mpz_import(y.get(), big_endian.size(), 1, 1, 1, 0, big_endian.data());
  mpz_mod(y.get(), y.get(), p.get());

  // The curve: -x² + y² = 1 + d·x²·y² with d = -121665/121666, so x² = (y² - 1) / (d·y² + 1).
  Integer d(121666);
  if (mpz_invert(d.get(), d.get(), p.get()) == 0) return false;
  mpz_mul_si(d.get(), d.get(), -121665);
  mpz_mod(d.get(), d.get(), p.get());

  Integer y2, u, v, x2;
  mpz_mul(y2.get(), y.get(), y.get());
  mpz_mod(y2.get(), y2.get(), p.get());
  mpz_sub_ui(u.get(), y2.get(), 1);
  mpz_mod(u.get(), u.get(), p.get());
  mpz_mul(v.get(), d.get(), y2.get());
  mpz_add_ui(v.get(), v.get(), 1);
  mpz_mod(v.get(), v.get(), p.get());
  if (mpz_invert(v.get(), v.get(), p.get()) == 0) return false;
  mpz_mul(x2.get(), u.get(), v.get());
  mpz_mod(x2.get(), x2.get(), p.get());
  return mpz_sgn(x2.get()) == 0 || mpz_legendre(x2.get(), p.get()) == 1;
}

}  // namespace korvel
