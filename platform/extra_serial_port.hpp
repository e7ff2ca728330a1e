#pragma once
// A port the system does not list, such as a simulated device on a pseudo-terminal, listed after the
// system's serial ports in this process for as long as the object lives. Only the headless till driver
// makes one.
#include <string>

namespace platform {

class ExtraSerialPort {
 public:
  explicit ExtraSerialPort(std::string path);
  ~ExtraSerialPort();
  ExtraSerialPort(const ExtraSerialPort&) = delete;
  ExtraSerialPort& operator=(const ExtraSerialPort&) = delete;

 private:
  std::string path_;
};

}  // namespace platform
