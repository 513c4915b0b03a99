# Replays lopline's standard output as a terminal shows it: a backspace moves one column to the
# left, text overwrites what stands there, CR LF starts a new line. Prints the screen as it stands
# at the end, a line each, empty lines too. With -v states=1 it prints instead each line as it
# stands whenever text is followed by a backspace or a line end, so that every status text is
# seen once it is complete; empty lines are left out then.
#
#   LC_ALL=C awk [-v states=1] -f screen.awk OUTPUT
BEGIN { RS = "\001" }
function take() { if (line != "") print line }
{
  line = ""; col = 0; wrote = 0; rows = 0
  for (i = 1; i <= length($0); i++) {
    c = substr($0, i, 1)
    if (c == "\r" && substr($0, i + 1, 1) == "\n") {
      if (states) take(); else screen[rows] = line
      rows++; line = ""; col = 0; wrote = 0; i++
    } else if (c == "\b") {
      if (states && wrote) take()
      wrote = 0
      if (col > 0) col--
    } else {
      while (length(line) < col) line = line " "
      line = substr(line, 1, col) c substr(line, col + 2)
      col++; wrote = 1
    }
  }
  if (states) {
    if (wrote) take()
  } else {
    if (line != "") screen[rows++] = line
    for (r = 0; r < rows; r++) print screen[r]
  }
}
