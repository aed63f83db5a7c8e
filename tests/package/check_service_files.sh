#!/usr/bin/env bash
# What the Debian package does for the service, checked on the machine it is installed on:
#   check_service_files.sh installed   the user in its groups, its state directory, the units
#                                      (systemd-analyze verify passes them), the options file as
#                                      a conffile, the udev rule (udevadm reads it without an
#                                      error); the unit neither enabled nor started
#   check_service_files.sh purged      all of that gone again, the user and its group too
set -euo pipefail

unit=/usr/lib/systemd/system/foxtone.service
user_unit=/usr/lib/systemd/user/foxtone.service
rule=/usr/lib/udev/rules.d/60-foxtone-ptt.rules
options=/etc/default/foxtone
state=/var/lib/foxtone

fail() {
  echo "service files: $*" >&2
  exit 1
}

# Everything of the package's that may be left on the machine: files, links, the state of
# deb-systemd-helper.
leftovers() {
  find /etc/systemd /usr/lib/systemd /lib/systemd /var/lib/systemd /usr/lib/udev /etc/udev \
    /etc/default /var/lib /var/log -maxdepth 4 -name '*foxtone*' 2>/dev/null || true
}

check_installed() {
  getent passwd foxtone >/dev/null || fail "no user foxtone"
  local home shell groups group
  home=$(getent passwd foxtone | cut -d: -f6)
  shell=$(getent passwd foxtone | cut -d: -f7)
  [ "$home" = "$state" ] || fail "foxtone's home is $home"
  [ "$shell" = /usr/sbin/nologin ] || fail "foxtone's shell is $shell"
  [ "$(id -u foxtone)" -lt 1000 ] || fail "foxtone is not a system user: uid $(id -u foxtone)"
  [ "$(id -gn foxtone)" = foxtone ] || fail "foxtone's group is $(id -gn foxtone)"
  groups=" $(id -nG foxtone) "
  for group in audio dialout plugdev; do
    case "$groups" in *" $group "*) ;; *) fail "foxtone is not in $group:$groups" ;; esac
  done
  [ "$(stat -c %U:%G:%a "$state")" = foxtone:foxtone:755 ] ||
    fail "$state is $(stat -c %U:%G:%a "$state")"

  [ -f "$unit" ] && [ -f "$user_unit" ] && [ -f "$rule" ] && [ -f "$options" ] ||
    fail "a file is missing: $(ls -l "$unit" "$user_unit" "$rule" "$options" 2>&1)"
  dpkg-query -W -f='${Conffiles}\n' foxtone | grep -q "^ $options [0-9a-f]\{32\}$" ||
    fail "$options is not a conffile: $(dpkg-query -W -f='${Conffiles}' foxtone)"
  # The default options file sets nothing but an empty FOXTONE_OPTIONS.
  [ "$(env -i sh -c ". $options && printf %s \"\$FOXTONE_OPTIONS\"")" = "" ] ||
    fail "$options sets options"

  # Not enabled and not started by the install.
  [ -z "$(find /etc/systemd -name foxtone.service)" ] ||
    fail "enabled by the install: $(find /etc/systemd -name foxtone.service)"

  # systemd-analyze verify runs without systemd as PID 1; it says nothing of a good unit.
  local said runtime
  said=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $said"
  [ -z "$said" ] || fail "systemd-analyze verify: $said"
  # The user manager it starts for a user unit needs a runtime directory.
  runtime=$(mktemp -d)
  said=$(XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify "$user_unit" 2>&1) ||
    { rm -rf "$runtime"; fail "systemd-analyze --user verify: $said"; }
  rm -rf "$runtime"
  [ -z "$said" ] || fail "systemd-analyze --user verify: $said"

  # udevadm test reads every rule file and names each line it cannot take; it needs no udevd.
  said=$(udevadm test /sys/class/mem/null 2>&1) || fail "udevadm test: $said"
  grep -qx "Reading rules file: $rule" <<<"$said" || fail "udevadm does not read $rule"
  if grep "^$rule:" <<<"$said"; then fail "udevadm cannot take $rule"; fi
  echo "service files installed: user foxtone ($(id -nG foxtone)), $state, $unit, $user_unit," \
    "$options (a conffile), $rule"
}

check_purged() {
  if getent passwd foxtone; then fail "the user foxtone is left after the purge"; fi
  if getent group foxtone; then fail "the group foxtone is left after the purge"; fi
  local left
  left=$(leftovers)
  [ -z "$left" ] || fail "left after the purge: $left"
  echo "service files purged: no user foxtone, nothing named foxtone in /etc, /usr/lib, /var"
}

case "${1:-}" in
  installed) check_installed ;;
  purged) check_purged ;;
  *) echo "usage: $0 installed|purged" >&2; exit 2 ;;
esac
