#!/usr/bin/env bash
# Installs the package's file type and its handler into a scratch data folder, as the package
# does, and checks that a .sxcu file is known by that type and opens with the import entry.
#   check_sxcu_type.sh MIME_XML DESKTOP_ENTRY
set -euo pipefail
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
mkdir -p "$data/mime/packages" "$data/applications"
cp "$1" "$data/mime/packages/app.ravo.Ravo.xml"
cp "$2" "$data/applications/"
export XDG_DATA_HOME="$data" XDG_DATA_DIRS="$data:/usr/share" XDG_CONFIG_HOME="$data/config"
update-mime-database "$data/mime"
update-desktop-database "$data/applications"
touch "$data/upload.sxcu"
type=$(xdg-mime query filetype "$data/upload.sxcu")
[ "$type" = application/x-sxcu ] || { echo "a .sxcu file is $type, not application/x-sxcu" >&2; exit 1; }
handler=$(xdg-mime query default application/x-sxcu)
[ "$handler" = "$(basename "$2")" ] || { echo "application/x-sxcu opens with '$handler'" >&2; exit 1; }
grep -qx 'Exec=ravo uploader add %f' "$2" || { echo "the entry does not import the file" >&2; exit 1; }
echo "a .sxcu file is application/x-sxcu and opens with $handler"
