#pragma once
// Makes OpenSSL's allocations fail, as memory running out while SQLCipher decrypts or hashes a page would. The
// allocator goes in before main, while OpenSSL has allocated nothing; a test that arms it runs in a process of
// its own (answer_in_child), since OpenSSL may keep a failure it met.
namespace testing_support {

class FailingCryptoMemory {
 public:
  enum class Times { from_then_on, once };

  // False when OpenSSL allocated before the allocator could go in; nothing fails then.
  static bool installed();
  // OpenSSL's allocations so far.
  static long allocations();
  // The `nth` allocation from now on (from 1) fails, and every later one too unless once.
  static void fail(long nth, Times times);
  // How many allocations failed.
  static long failed();
};

}  // namespace testing_support
