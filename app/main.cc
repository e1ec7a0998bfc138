#include "app/entry.h"

int main() { return hw::entry(); }
