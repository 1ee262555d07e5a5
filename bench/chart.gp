# The chart of the size table, drawn by bench/run: time per lookup of the
# last key of the last module against file size, both axes logarithmic.
# Usage: gnuplot -c bench/chart.gp DATA SVG
# DATA holds one line per file size: its bytes, then the microseconds per
# lookup of the floor, read_conf, libconfig, inih and libconfuse (lines that
# begin with '#' are comments), as the benchmark's --chart_data writes it.
data = ARG1
set terminal svg size 720,480 dynamic font "sans,13" background "white"
set output ARG2
set title "One lookup of the last key of the last module"
set xlabel "file size (bytes)"
set ylabel "time per lookup (µs)"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key top left
set xrange [500:4e7]
set style data linespoints
plot data using 1:2 title "floor (reading the file)" lw 2 dt 2 lc rgb "#777777" pt 7, \
     "" using 1:3 title "read\\_conf (tolvane)" lw 3 lc rgb "#1f77b4" pt 7, \
     "" using 1:4 title "libconfig" lw 2 lc rgb "#d62728" pt 5, \
     "" using 1:5 title "inih" lw 2 lc rgb "#2ca02c" pt 9, \
     "" using 1:6 title "libconfuse" lw 2 lc rgb "#ff7f0e" pt 11
