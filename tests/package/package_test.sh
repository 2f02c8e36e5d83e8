#!/usr/bin/env bash
# The Debian packages as a user gets them: scripts/package builds the three into
# build/packages/, lintian checks them, and they are installed, each helper answers `status` and
# works on its store, man finds each page, and they are removed again. REMINDERS_PACKAGE_INSTALL says where they are installed:
#   scratch (the default)  dpkg --root into a temporary folder, run from there; the machine's
#                          own packages are left as they are
#   machine                apt-get install on this machine, as root, dependencies and all: for
#                          a machine that is thrown away afterwards, as CI's is
# Whatever happens, what was installed is removed again.
# package_test.sh SOURCE_DIR INSTALLED_TESTS  (the second: package_installed_tests, installed_test.cc)
set -euo pipefail
source_dir=$1
installed_tests=$2
mode=${REMINDERS_PACKAGE_INSTALL:-scratch}
packages=(reminders-helper reminders-helper-desktop reminders-helper-kde)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case $mode in
  scratch) ;;
  machine)
    [ "$(id -u)" -eq 0 ] || fail "REMINDERS_PACKAGE_INSTALL=machine installs with apt-get: run as root"
    for package in "${packages[@]}"; do
      if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        fail "$package is installed on this machine, and this test would remove it:" \
          "apt-get purge ${packages[*]}, or REMINDERS_PACKAGE_INSTALL=scratch"
      fi
    done
    ;;
  *) fail "REMINDERS_PACKAGE_INSTALL is scratch or machine, not '$mode'" ;;
esac

tmp=$(mktemp -d /tmp/reminders-package-XXXXXX)
installed=0
cleanup() {
  if ((installed)) && [ "$mode" = machine ]; then
    local present=() package tries
    for package in "${packages[@]}"; do
      case $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) in
        "" | not-installed) ;;
        *) present+=("$package") ;;
      esac
    done
    if ((${#present[@]})); then
      {
        # An install cut short leaves dpkg work to finish once the interrupted dpkg has let go
        # of its lock, and may leave a package half unpacked, which dpkg removes only after
        # unpacking it whole again.
        export DEBIAN_FRONTEND=noninteractive
        for ((tries = 0; tries < 120; tries++)); do
          dpkg --configure -a && break
          sleep 1
        done
        for package in "${present[@]}"; do
          if [ "$(dpkg-query -W -f='${db:Status-Eflag}' "$package")" = reinstreq ]; then
            dpkg -i "${debs[@]}"
            break
          fi
        done
        dpkg --purge "${packages[@]}"
      } >"$tmp/purge.log" 2>&1 || cat "$tmp/purge.log" >&2
    fi
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
# An interrupted run still removes what it installed: on these signals the shell exits, which
# runs the EXIT trap.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== scripts/package"
"$source_dir/scripts/package" -j"${REMINDERS_PACKAGE_JOBS:-$(nproc)}" >"$tmp/package.log" 2>&1 ||
  { tail -n 60 "$tmp/package.log" >&2; fail "scripts/package failed (the end of its output above)"; }
debs=()
for package in "${packages[@]}"; do
  found=("$source_dir"/build/packages/"$package"_*.deb)
  [ "${#found[@]}" -eq 1 ] && [ -f "${found[0]}" ] ||
    fail "build/packages/ holds ${#found[@]} packages $package, not one: ${found[*]}"
  debs+=("${found[0]}")
done

echo "== lintian"
# Neither an error nor a warning; info and overridden tags are allowed.
lintian_status=0
lintian --fail-on error,warning "${debs[@]}" >"$tmp/lintian.log" 2>&1 || lintian_status=$?
cat "$tmp/lintian.log"
[ "$lintian_status" -eq 0 ] && ! grep -q '^[EW]:' "$tmp/lintian.log" ||
  fail "lintian reports an error or a warning"

echo "== what the helpers need at run time"
field() { dpkg-deb --field "$1" "$2"; }
member() { dpkg-deb --fsys-tarfile "$1" | tar -xO -f - "./$2"; }
# names PACKAGE FIELD: the relationship field (Depends, Recommends) names PACKAGE, alone or as
# an alternative, with or without a version.
names() { tr ',|' '\n\n' <<<"$2" | awk '{ print $1 }' | grep -Fxq "$1"; }
member "${debs[0]}" usr/bin/reminders-helper >"$tmp/reminders-helper"
# The local store's helper is static-pie: no program interpreter and no library to load.
readelf -lW "$tmp/reminders-helper" >"$tmp/segments"
readelf -dW "$tmp/reminders-helper" >"$tmp/dynamic"
grep -q 'INTERP' "$tmp/segments" && fail "reminders-helper has a program interpreter"
grep -q '(NEEDED)' "$tmp/dynamic" && fail "reminders-helper needs shared libraries"
# The desktop store's helper opens libecal with dlopen, and through it libedataserver; the
# package must depend on the packages that hold them.
member "${debs[1]}" usr/bin/reminders-helper-desktop >"$tmp/reminders-helper-desktop"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
strings -a "$tmp/reminders-helper-desktop" >"$tmp/strings"
libecal=$(grep -E -m1 '^libecal-[0-9.]+\.so\.[0-9]+$' "$tmp/strings") ||
  fail "no libecal SONAME in reminders-helper-desktop"
libedataserver=$(objdump -p "/usr/lib/$multiarch/$libecal" |
  awk '$1 == "NEEDED" && $2 ~ /^libedataserver-/ { print $2 }')
[ -n "$libedataserver" ] || fail "$libecal needs no libedataserver"
depends=$(field "${debs[1]}" Depends)
echo "reminders-helper-desktop opens $libecal and $libedataserver; Depends: $depends"
for library in "$libecal" "$libedataserver"; do
  owner=$(dpkg-query -S "/usr/lib/$multiarch/$library" | cut -d: -f1)
  names "$owner" "$depends" ||
    fail "reminders-helper-desktop opens $library, but does not depend on $owner"
done
# KDE's helper opens its module with dlopen from the folder the package puts it in (relative to
# /usr/bin, as CMake installs it); the package depends on the libraries of both, as
# dpkg-shlibdeps finds them.
kde_module=lib/$multiarch/reminders-helper/reminders-helper-kde-akonadi.so
member "${debs[2]}" usr/bin/reminders-helper-kde >"$tmp/reminders-helper-kde"
member "${debs[2]}" "usr/$kde_module" >"$tmp/reminders-helper-kde-akonadi.so" ||
  fail "reminders-helper-kde holds no /usr/$kde_module"
depends=$(field "${debs[2]}" Depends)
echo "reminders-helper-kde Depends: $depends"
for file in reminders-helper-kde reminders-helper-kde-akonadi.so; do
  for library in $(objdump -p "$tmp/$file" | awk '$1 == "NEEDED" { print $2 }'); do
    owner=$(dpkg-query -S "/usr/lib/$multiarch/$library" "/lib/$multiarch/$library" 2>/dev/null |
      head -n1 | cut -d: -f1) || true
    [ -n "$owner" ] || fail "no package holds $library, which $file needs"
    names "$owner" "$depends" ||
      fail "$file needs $library, but reminders-helper-kde does not depend on $owner"
  done
done
objdump -p "$tmp/reminders-helper-kde-akonadi.so" | grep -q 'NEEDED *libKF5AkonadiCore' ||
  fail "reminders-helper-kde-akonadi.so does not link Akonadi's library"
# Each is stripped: no symbol table and no debugging sections (those are in the -dbgsym
# packages that scripts/package leaves in build/package/).
for file in reminders-helper reminders-helper-desktop reminders-helper-kde \
  reminders-helper-kde-akonadi.so; do
  readelf -SW "$tmp/$file" >"$tmp/sections"
  grep -Eq '\] \.(symtab|debug_[a-z]+) ' "$tmp/sections" && fail "$file is not stripped"
done
grep -q 'evolution-data-server' <<<"$(field "${debs[1]}" Recommends)" ||
  fail "reminders-helper-desktop does not recommend evolution-data-server"
names akonadi-server "$(field "${debs[2]}" Recommends)" ||
  fail "reminders-helper-kde does not recommend akonadi-server"

echo "== install ($mode)"
if [ "$mode" = machine ]; then
  prefix=/usr
  manpath=""
  installed=1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=300 "${debs[@]}"
else
  # A dpkg database of its own: the machine's packages are not in it, so the dependencies are
  # checked against the machine (apt-get --simulate) and not again by dpkg.
  root=$tmp/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  scratch_dpkg() {
    dpkg --root="$root" --log="$tmp/dpkg.log" --force-not-root --force-script-chrootless "$@"
  }
  apt-get install --simulate "${debs[@]}" >"$tmp/simulate.log" 2>&1 ||
    { cat "$tmp/simulate.log" >&2; fail "the packages' dependencies cannot be met on this machine"; }
  prefix=$root/usr
  manpath=$root/usr/share/man
  installed=1
  scratch_dpkg --force-depends -i "${debs[@]}" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "dpkg -i into $root failed"; }
  scratch_dpkg -L "${packages[@]}"
fi

# answer NAME EXPECTED COMMAND...: the helper COMMAND runs prints EXPECTED and a newline on
# standard output, nothing on standard error, and exits 0. COMMAND sends the helper's standard
# error alone to "$tmp/err": a bus daemon's own messages are not the helper's.
answer() {
  local name=$1 expected=$2
  shift 2
  local status=0
  : >"$tmp/err"
  "$@" >"$tmp/out" || status=$?
  printf '%s: exit %s, stdout %s' "$name" "$status" "$(cat "$tmp/out")"
  echo
  [ "$status" -eq 0 ] || fail "$name exited $status"
  [ "$(cat "$tmp/out"; echo .)" = "$expected"$'\n.' ] || fail "$name printed another answer than $expected"
  [ ! -s "$tmp/err" ] || fail "$name wrote to standard error: $(cat "$tmp/err")"
}
home=$tmp/home
mkdir -p "$home"
clean_env=(env -i "HOME=$home" "XDG_DATA_HOME=$home/.local/share" PATH=/usr/bin:/bin LANG=C.UTF-8)

echo "== the installed helpers"
answer "reminders-helper status" '{"ok":true,"data":{"status":"not-determined"}}' \
  sh -c '"$@" 2>"$0"' "$tmp/err" "${clean_env[@]}" "$prefix/bin/reminders-helper" status
# The desktop stores' helpers: on a session bus of its own, which can start
# evolution-data-server's services or Akonadi's control service (akonadi-server), status only
# asks the bus, so nothing is started; the bus ends with the helper.
for helper in reminders-helper-desktop reminders-helper-kde; do
  answer "$helper status without a session bus" '{"ok":true,"data":{"status":"denied"}}' \
    sh -c '"$@" 2>"$0"' "$tmp/err" "${clean_env[@]}" "$prefix/bin/$helper" status
  answer "$helper status on a session bus" '{"ok":true,"data":{"status":"authorized"}}' \
    "${clean_env[@]}" dbus-run-session -- sh -c '"$1" status 2>"$0"' "$tmp/err" \
    "$prefix/bin/$helper"
done

echo "== the installed helpers on a store"
REMINDERS_PACKAGE_PREFIX=$prefix REMINDERS_PACKAGE_KDE_MODULE=$prefix/$kde_module "$installed_tests"

echo "== the manual page"
man_env=("${clean_env[@]}")
[ -n "$manpath" ] && man_env+=("MANPATH=$manpath")
for page in "${packages[@]}"; do
  found=$("${man_env[@]}" man -w "$page") || fail "man -w $page finds no page"
  echo "man -w $page: $found"
  [ "$found" = "$prefix/share/man/man1/$page.1.gz" ] || fail "man -w $page: $found"
done
"${man_env[@]}" MANPAGER=cat MANWIDTH=80 man reminders-helper >"$tmp/page" 2>"$tmp/page.err" ||
  fail "man reminders-helper: $(cat "$tmp/page.err")"
grep -q "give a host application access to the user" "$tmp/page" ||
  fail "man reminders-helper shows no NAME line: $(head -n 10 "$tmp/page")"

echo "== remove"
if [ "$mode" = machine ]; then
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -o DPkg::Lock::Timeout=300 "${packages[@]}"
  for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
      fail "$package is still installed"
    fi
  done
else
  scratch_dpkg --purge "${packages[@]}"
fi
installed=0
for file in bin/reminders-helper bin/reminders-helper-desktop bin/reminders-helper-kde \
  "$kde_module" share/man/man1/reminders-helper.1.gz share/man/man1/reminders-helper-desktop.1.gz \
  share/man/man1/reminders-helper-kde.1.gz; do
  [ ! -e "$prefix/$file" ] || fail "$prefix/$file is still there after the removal"
done
echo "package test passed ($mode)"
