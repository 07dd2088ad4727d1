#!/usr/bin/env bash
# Renders every window of the client offscreen to docs/screenshots/*.png with
# the render tools of the build (tests/bin/*_render), each window driven into
# the state shown and its requests answered by a stub server in the tool.
#
#   docs/render_screenshots.sh [build folder]     (default: build)
#
# The tools are built with the project (cmake --build build). Nothing here
# needs a display or the network.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${1:-$repo/build}
tools=$build/tests/bin
out=$here/screenshots

for tool in signin_render phone_render menu_render contacts_render message_box_render call_quality_render; do
    if [ ! -x "$tools/$tool" ]; then
        echo "render_screenshots: $tools/$tool is missing; build the project first (cmake --build $build)" >&2
        exit 1
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$scratch/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

render() { # tool folder
    if ! "$tools/$1" "$scratch/$2" >"$scratch/$2.log" 2>&1; then
        cat "$scratch/$2.log" >&2
        echo "render_screenshots: $1 failed" >&2
        exit 1
    fi
}
render signin_render signin
render phone_render phone
render menu_render menu
render contacts_render contacts
render message_box_render box
render call_quality_render quality

# tool output -> docs/screenshots name, in the order of the README
shots=(
    signin/signin.png                 signin.png
    signin/signin_filled.png          signin-filled.png
    signin/register.png               registration.png
    signin/getpwd.png                 password-retrieval.png
    phone/dial.png                    phone-dial.png
    contacts/contacts.png             phone-contacts.png
    contacts/contacts_empty.png       phone-contacts-empty.png
    phone/history-calls.png           phone-history.png
    phone/line-registering.png        phone-connecting.png
    phone/line-server-down.png        phone-offline.png
    phone/line-server-down-notray.png phone-offline-notray.png
    phone/dial-in-call.png            call-ringing.png
    phone/dial-in-call-muted.png      call-in-progress.png
    phone/dial-incoming.png           call-incoming.png
    menu/info.png                     menu-account.png
    menu/sound.png                    menu-sound.png
    menu/guides.png                   menu-guides.png
    menu/change-mobile.png            change-mobile.png
    menu/change-password.png          change-password.png
    menu/change-password-submitting.png change-password-submitting.png
    menu/recharge.png                 recharge.png
    menu/recharge-card.png            recharge-card.png
    contacts/editor_add.png           contact-add.png
    contacts/editor_edit.png          contact-edit.png
    contacts/chat.png                 chat.png
    box/message-box.png               message-box.png
    box/message-box-question.png      message-box-question.png
    quality/call-quality-4.png        call-quality.png
    quality/call-zrtp.png             call-encrypted.png
)
rm -rf "$out"
mkdir -p "$out"
for ((i = 0; i < ${#shots[@]}; i += 2)); do
    from=$scratch/${shots[i]}
    if [ ! -s "$from" ]; then
        echo "render_screenshots: ${shots[i]} was not rendered" >&2
        exit 1
    fi
    install -m 644 "$from" "$out/${shots[i + 1]}"
done
# Smaller files when optipng is there (lossless).
if command -v optipng >/dev/null; then optipng -quiet -o2 "$out"/*.png; fi
echo "render_screenshots: $((${#shots[@]} / 2)) pictures in $out"
