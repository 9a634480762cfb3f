// Measures a page no taller than its window in shorter views, in a world of the engine's
// own: the page's scripts neither run here nor see what this reads. The parts, in the order
// they are put together in one function: the work counted (this), the shadow trees read, the
// styles the engine puts in the page, the reading of the window's layout, the rules a view
// keeps, and the entry points. Only elements with boxes are read, each once per check, and
// overlaps are found through a grid: the work grows with the boxes laid out. Past its work a
// check answers that it ran out, and the page keeps the least view known to hold it.

// The work one evaluation may do in the page, and the whole measurement, counted in the
// boxes and pairs of boxes read: the same on a busy machine as on a quiet one, and growing
// with the page, so that only a reading that grows faster than the page runs out.
const WORK_BASE = 200000;
const WORK_PER_ELEMENT = 64;
const STEPS_OF_WORK = 4;
const RAN_OUT = 'ran out';

let spent = 0;       // the work done, and what one evaluation and the whole may do
let stepWork = 0;
let allWork = 0;

// Counts a unit of work; thrown past what the evaluation or the whole may do.
const Work = () => {
  const end = Math.min(spent + stepWork, allWork);
  return () => {
    if (++spent > end) throw RAN_OUT;
  };
};
// Work the engine did for the page outside it, in the same units (each layout object it read
// of Chromium's layout tree, each box it asked DevTools for): false once the whole is spent.
const spend = (n) => {
  spent += Math.max(0, n | 0);
  return spent <= allWork;
};
