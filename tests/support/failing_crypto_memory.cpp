/*
 * Puts counting wrappers over malloc and realloc under OpenSSL, so that a chosen allocation can
 * return null. A single counter numbers every request, fail() sets a position ahead of it, and
 * fails() compares the two.
 */
#include "tests/support/failing_crypto_memory.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>

namespace testing_support {

namespace {

std::atomic<long> counted{0};
std::atomic<long> fail_at{0};  // 0: none fails
std::atomic<bool> only_once{false};
std::atomic<long> failures{0};
bool in_place = false;

bool fails() {
  const long n = ++counted;
  const long at = fail_at.load();
  // With 10 allocations counted, fail(2, once) sets the mark at 12: the 11th and 13th succeed and
  // only the 12th fails. With from_then_on the 13th fails too.
  if (at == 0 || n < at || (only_once.load() && n != at)) return false;
  ++failures;
  return true;
}

void* crypto_malloc(std::size_t size, const char*, int) { return fails() ? nullptr : std::malloc(size); }
void* crypto_realloc(void* block, std::size_t size, const char*, int) {
  return fails() ? nullptr : std::realloc(block, size);
}
void crypto_free(void* block, const char*, int) { std::free(block); }

struct Install {
  // OpenSSL refuses the swap by returning 0, which installed() then reports.
  Install() { in_place = CRYPTO_set_mem_functions(crypto_malloc, crypto_realloc, crypto_free) == 1; }
};
// Before every other static object of the program: some start OpenSSL.
__attribute__((init_priority(101))) Install install;

}  // namespace

bool FailingCryptoMemory::installed() { return in_place; }

long FailingCryptoMemory::allocations() { return counted.load(); }

void FailingCryptoMemory::fail(long nth, Times times) {
  only_once = times == Times::once;
  fail_at = counted.load() + nth;
}

long FailingCryptoMemory::failed() { return failures.load(); }

}  // namespace testing_support
