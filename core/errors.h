// The exceptions that carry failures through hoardwick. Each has a kind()
// that the top level prints before the message; the messages name what
// failed (a file, an address) so the user can act on them.
#pragma once

#include <stdexcept>
#include <string>

namespace hw {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* kind() const noexcept { return "Error"; }
};

// A request that got no usable answer: no connection, TLS, name lookup,
// too many redirects, a body cut short, a stall.
class NetworkError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "NetworkError"; }
};

// Reading, writing, renaming or creating a file or directory failed.
class FileError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "FileError"; }
};

// A rename or removal that another program blocks (it holds the file open
// without sharing it: an antivirus scan, a backup tool, an open archive),
// still refused after a few seconds of trying. Unlike a FileError it is the
// file's fault, not the disk's: the file fails, the run goes on.
class FileInUseError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "FileError"; }
};

// Input that breaks its format: settings file, cookie file, marker, page,
// header, JSON reply.
class FormatError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "FormatError"; }
};

// A child process (chromedriver, yt-dlp) that cannot be started or failed.
class ProcessError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "ProcessError"; }
};

// The user pressed Ctrl+C or the process got SIGTERM.
class Interrupted : public Error {
 public:
  Interrupted() : Error("interrupted by signal") {}
  const char* kind() const noexcept override { return "Interrupted"; }
};

// An orderly end of the run with a given exit status (not signed in, the
// CDN giving up). Thrown rather than exit() so that unwinding closes the
// browser, the driver service and open files first.
class ExitRequest {
 public:
  explicit ExitRequest(int status) : status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace hw
