#!/usr/bin/env bash
# Layering: no Qt Widgets below src/ui, no QtGui outside src/graph and src/ui, no Qt at all in
# the domain modules the controllers and the bus run on.
set -u
src="$1"
fail=0
hits=$(grep -rlE '#include *<(QtWidgets|QWidget|QMainWindow|QApplication|QDialog|QLabel|QPushButton|QMessageBox|QScrollBar|QMenu)' \
  "$src"/core "$src"/onewire "$src"/sensors "$src"/control "$src"/usb "$src"/log "$src"/graph "$src"/remote 2>/dev/null)
if [ -n "$hits" ]; then echo "Widgets headers below src/ui: $hits"; fail=1; fi
hits=$(grep -rlE '#include *<Q' "$src"/core "$src"/onewire "$src"/sensors "$src"/control "$src"/usb "$src"/log "$src"/remote 2>/dev/null)
if [ -n "$hits" ]; then echo "Qt headers in domain modules: $hits"; fail=1; fi
[ $fail -eq 0 ] && echo "layering ok"
exit $fail
