#!/usr/bin/env bash
# with-binfmt.sh EMULATOR COMMAND...: runs COMMAND with ARM programs handed
# to qemu-user by a binfmt_misc registry of its own. Run inside
# `unshare --user --map-root-user --mount`: the mount, and with it the
# registry, belongs to that namespace only; the machine's is not touched.
set -euo pipefail
emulator="$(command -v "$1")"; shift
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
case "$(basename "$emulator")" in
  qemu-aarch64)
    magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
  qemu-arm)
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
  *) echo "with-binfmt: no magic known for $emulator" >&2; exit 2 ;;
esac
# F: the emulator is opened now, so it is found whatever the mount namespace.
printf ':reelcore-%s:M::%s:%s:%s:F' "$(basename "$emulator")" "$magic" "$mask" "$emulator" \
  > /proc/sys/fs/binfmt_misc/register
exec "$@"
