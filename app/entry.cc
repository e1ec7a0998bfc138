#include "app/entry.h"

#include <iostream>

namespace hw {

int entry() {
  std::cout << "hoardwick 0.1.1\n\n";
  return 0;
}

}  // namespace hw
