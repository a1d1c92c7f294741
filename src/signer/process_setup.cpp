#include "signer/process_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace binsign {

void PrepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int stand_in = ::open("/dev/null", O_RDONLY);
    if (stand_in >= 0 && stand_in != fd) {
      // Descriptors are handed out lowest first, so this cannot happen unless
      // another thread raced us; keep the numbering intact regardless.
      ::dup2(stand_in, fd);
      ::close(stand_in);
    }
  }
}

}  // namespace binsign
