# Sourced by the tool benchmarks (not run by itself).
# read_into_page_cache FILE: drops FILE's cached pages and reads it back, so
# that it sits in the page cache as any file read from disk does. A file just
# written by the data generator is cached in smaller pieces, which costs a
# mapping reader (not a reading one) thousands of extra page faults.
read_into_page_cache() {
  dd if="$1" iflag=nocache count=0 status=none
  cat "$1" > /dev/null
}
