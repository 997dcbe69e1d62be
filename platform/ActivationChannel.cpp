// Activation channels: an abstract local socket per window name, "halvet-activate-<uid>-<hash>",
// served by a thread of the listening process. A request is the class name, a line feed and the
// caption, ended by a zero byte; the answer one byte, '1' when the window was given the activation.
// Connections from other users are refused by their credentials.
#include "platform/ActivationChannel.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/SystemAllocator.h"
#include "platform/Window.h"
#include "platform/detail/DisplayBackend.h"

namespace platform {

namespace {

constexpr size_t kLargestRequest = 4096;
constexpr int kAnswerTimeoutSeconds = 5;

std::string Upper(const char* text) {
  std::string out(text != nullptr ? text : "");
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

std::string Request(const char* className, const char* caption) {
  return Upper(className) + "\n" + (caption != nullptr ? caption : "");
}

// The socket's address in the abstract namespace: no file to clean up after a crash.
socklen_t AddressFor(const std::string& request, sockaddr_un* address) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : request) hash = (hash ^ c) * 1099511628211ull;
  char name[96];
  int length = std::snprintf(name, sizeof name, "halvet-activate-%u-%016llx", unsigned(getuid()),
                             static_cast<unsigned long long>(hash));
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path + 1, name, size_t(length));
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(length));
}

bool SameUser(int connection) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid();
}

void SetTimeout(int socket, int seconds) {
  timeval timeout{seconds, 0};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Reads up to the zero byte; false when it does not come within the limit.
bool ReadRequest(int connection, std::string* request) {
  char buffer[256];
  while (request->size() < kLargestRequest) {
    ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\0') return true;
      request->push_back(buffer[i]);
    }
  }
  return false;
}

}  // namespace

class ActivationChannel : public SystemAllocated {
 public:
  int listener = -1;
  SystemString request;
  std::atomic<bool> closing{false};
  std::thread thread;

  void Serve() {
    for (;;) {
      int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (closing.load()) {
        if (connection >= 0) close(connection);
        return;
      }
      if (connection < 0) continue;
      SetTimeout(connection, 1);
      std::string asked;
      char answer = '0';
      if (SameUser(connection) && ReadRequest(connection, &asked) && asked == request.c_str()) {
        size_t split = asked.find('\n');
        HWND window = FindWindow(asked.substr(0, split).c_str(), asked.substr(split + 1).c_str());
        if (window != nullptr) {
          // Handed to the window's own thread: this one never waits for it.
          detail::BackendActivation(window);
          answer = '1';
        }
      }
      send(connection, &answer, 1, MSG_NOSIGNAL);
      close(connection);
    }
  }
};

ActivationChannel* OpenActivationChannel(const char* className, const char* caption) {
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return nullptr;
  sockaddr_un address;
  const std::string request = Request(className, caption);
  socklen_t size = AddressFor(request, &address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 4) != 0) {
    close(listener);
    return nullptr;
  }
  auto* channel = new ActivationChannel;
  channel->listener = listener;
  channel->request = request.c_str();
  channel->thread = std::thread([channel] { channel->Serve(); });
  return channel;
}

void CloseActivationChannel(ActivationChannel* channel) {
  if (channel == nullptr) return;
  channel->closing = true;
  shutdown(channel->listener, SHUT_RDWR);
  channel->thread.join();
  close(channel->listener);
  delete channel;
}

bool ActivateWindowOfOtherProcess(const char* className, const char* caption) {
  int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) return false;
  sockaddr_un address;
  const std::string request = Request(className, caption);
  socklen_t size = AddressFor(request, &address);
  bool activated = false;
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), size) == 0) {
    SetTimeout(connection, kAnswerTimeoutSeconds);
    char answer = 0;
    activated = send(connection, request.c_str(), request.size() + 1, MSG_NOSIGNAL) == ssize_t(request.size() + 1) &&
                recv(connection, &answer, 1, 0) == 1 && answer == '1';
  }
  close(connection);
  return activated;
}

}  // namespace platform
