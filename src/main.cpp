// The process entry of the one executable: the application, or one of its
// two child modes (see app/process_entry.h). The exit status is chosen there.
#include "app/process_entry.h"

int main(int argc, char** argv) {
  return lorvo::app::entry::run(lorvo::app::entry::product_entry_points(argc, argv));
}
