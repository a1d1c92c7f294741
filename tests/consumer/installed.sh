# Sourced by the scripts that build against an install of binsign: their
# failure message, and the install, moved after it is made (nothing in it
# may depend on where it was installed).

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# install_moved BUILD_DIR WORK: installs BUILD_DIR into WORK/installed and
# moves it to WORK/moved.
install_moved() {
  cmake --install "$1" --prefix "$2/installed" >/dev/null
  mv "$2/installed" "$2/moved"
}
