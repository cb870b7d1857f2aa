# A Tk text field for the typing tests. Tk reads keys through Xlib, which looks a key event up in
# the keyboard mapping as it stands when the event is handled, not when it was sent.
# Prints "ready" once the field has the keyboard, "text: " and the field's text on every change;
# Return empties the field.
fconfigure stdout -encoding utf-8
wm geometry . 400x60+0+0
entry .field -textvariable content -width 40
pack .field -fill x
bind .field <Return> {set ::content ""}
trace add variable content write {apply {{args} {puts "text: $::content"; flush stdout}}}
update
focus -force .field
after idle {puts ready; flush stdout}
