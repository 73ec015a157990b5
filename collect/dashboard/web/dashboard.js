// The plant dashboard: one card per machine, kept current by the server's event stream. Everything a
// machine sends is shown as text (textContent), never as markup: ids and texts come from the network.
"use strict";

const SpanMsecs = 5 * 60 * 1000;
const StepMsecs = 200;
const cards = new Map(); // id -> { item, machine, points }

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function timeText(iso) {
  // "2026-12-19T14:00:00.118+01:00" -> "2026-12-19 14:00:00", the machine's own clock as it says.
  return iso ? iso.slice(0, 19).replace("T", " ") : "";
}

function number(value, digits) {
  return value === null || value === undefined ? "–" : Number(value).toFixed(digits);
}

function figures(pairs) {
  const list = element("dl", "figures");
  for (const [name, value] of pairs) {
    list.append(element("dt", "", name), element("dd", "", value));
  }
  return list;
}

function stateLine(m) {
  const p = element("p", "state state-" + m.state.replace(/ /g, "-"));
  p.append(element("span", "visually-hidden", "State: "), element("span", "name", m.state));
  if (m.since) p.append(" since " + timeText(m.since));
  else if (m.stateReceived) p.append(" (noticed " + timeText(m.stateReceived) + ")");
  return p;
}

function drawChart(canvas, points) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || 300;
  const height = canvas.clientHeight || 90;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  g.scale(ratio, ratio);
  g.clearRect(0, 0, width, height);
  if (points.length === 0) return;
  const end = points[points.length - 1][0];
  const start = end - SpanMsecs;
  let low = Infinity;
  let high = -Infinity;
  for (const [, w] of points) {
    low = Math.min(low, w);
    high = Math.max(high, w);
  }
  if (high === low) {
    high += 1;
    low -= 1;
  }
  const x = (t) => ((t - start) / SpanMsecs) * (width - 4) + 2;
  const y = (w) => height - 4 - ((w - low) / (high - low)) * (height - 8);
  g.strokeStyle = "#0550ae";
  g.lineWidth = 2;
  g.beginPath();
  points.forEach(([t, w], i) => (i === 0 ? g.moveTo(x(t), y(w)) : g.lineTo(x(t), y(w))));
  g.stroke();
  if (points.length === 1) {
    const [t, w] = points[0];
    g.fillStyle = "#0550ae";
    g.fillRect(x(t) - 2, y(w) - 2, 4, 4);
  }
  g.fillStyle = "#57606a";
  g.font = "10px sans-serif";
  g.fillText(String(high), 4, 11);
  g.fillText(String(low), 4, height - 6);
}

function render(card) {
  const m = card.machine;
  const unit = m.unit || "gr";
  const item = card.item;
  item.replaceChildren();
  item.className = "card" + (m.quiet ? " quiet" : "");
  item.setAttribute("aria-labelledby", "machine-" + card.key);
  const heading = element("h3", "", m.id);
  heading.id = "machine-" + card.key;
  item.append(heading, stateLine(m));
  if (m.quiet) item.append(element("p", "quiet-flag", "Quiet: no record for over 10 seconds"));

  if (m.display) {
    const display = element("pre", "display" + (m.display.red ? " red" : ""));
    display.setAttribute("aria-label", "Display" + (m.display.red ? " (red: running or waiting)" : ""));
    display.textContent = m.display.line1 + "\n" + m.display.line2;
    item.append(display);
  }
  const rows = [["Records/s", number(m.rate, 1)]];
  if (m.lastRecord) {
    rows.push(["Container", String(m.lastRecord.container)]);
    rows.push(["Net weight", m.lastRecord.netWeight + " " + unit]);
    rows.push(["Last record", m.lastRecord.time]);
  }
  item.append(figures(rows));

  if (m.lastFill) {
    const f = m.lastFill;
    item.append(element("h4", "", "Last fill"));
    item.append(figures([
      ["Container", String(f.container)],
      ["Kind", f.kind + (f.unfinished ? " (unfinished)" : "")],
      ["Net weight", f.netWeight + " " + unit + " (target " + f.target + ", " + (f.deviation >= 0 ? "+" : "") + f.deviation + ")"],
      ["Result", f.result || "–"],
    ]));
  }
  if (m.statistics) {
    const s = m.statistics;
    item.append(element("h4", "", "Batch" + (s.batch ? " " + s.batch : "")));
    item.append(figures([
      ["Fills", String(s.count)],
      ["Mean", number(s.mean, 1) + " " + unit],
      ["Std. dev.", number(s.standardDeviation, 2)],
      ["Min / max", number(s.min, 0) + " / " + number(s.max, 0)],
      ["Mean deviation", number(s.meanDeviation, 1)],
      ["Under / over", s.under + " / " + s.over],
      ["Aborted, unfinished", s.aborted + ", " + s.unfinished],
    ]));
  }
  const canvas = element("canvas", "chart");
  canvas.setAttribute("role", "img");
  const last = card.points.length ? card.points[card.points.length - 1][1] : null;
  canvas.setAttribute("aria-label", "Net weight over the last 5 minutes" + (last === null ? ": no data" : ", now " + last + " " + unit));
  item.append(element("h4", "", "Net weight, last 5 minutes"), canvas);
  drawChart(canvas, card.points);
}

function addPoints(card, points) {
  for (const point of points) {
    const kept = card.points;
    const newest = kept.length ? kept[kept.length - 1] : null;
    if (newest && point[0] <= newest[0]) continue;
    if (newest && Math.floor(point[0] / StepMsecs) === Math.floor(newest[0] / StepMsecs)) kept[kept.length - 1] = point;
    else kept.push(point);
  }
  const from = card.points.length ? card.points[card.points.length - 1][0] - SpanMsecs : 0;
  while (card.points.length && card.points[0][0] < from) card.points.shift();
}

let nextKey = 0;
function update(machine, points, replace) {
  let card = cards.get(machine.id);
  if (!card) {
    card = { item: element("li"), machine, points: [], key: nextKey++ };
    cards.set(machine.id, card);
  }
  card.machine = machine;
  if (replace) card.points = [];
  addPoints(card, points || []);
  render(card);
}

function place() {
  const list = document.getElementById("machines");
  const ids = [...cards.keys()].sort();
  list.replaceChildren(...ids.map((id) => cards.get(id).item));
  document.getElementById("empty").hidden = ids.length > 0;
}

function showAll(machines) {
  const seen = new Set(machines.map((m) => m.id));
  for (const id of [...cards.keys()]) if (!seen.has(id)) cards.delete(id);
  for (const m of machines) update(m, m.history, true);
  place();
}

function connect() {
  const status = document.getElementById("connection");
  // The page comes with the machines as they stood when it was served, so it shows them at once;
  // the event stream then brings a fresh snapshot and every change after it.
  showAll(JSON.parse(document.getElementById("snapshot").textContent));
  const events = new EventSource("/api/events");
  events.addEventListener("snapshot", (e) => {
    const machines = JSON.parse(e.data);
    showAll(machines);
    status.textContent = "Live: " + machines.length + (machines.length === 1 ? " machine" : " machines");
  });
  events.addEventListener("machine", (e) => {
    const m = JSON.parse(e.data);
    const known = cards.has(m.id);
    update(m, m.points, false);
    if (!known) place();
    status.textContent = "Live: " + cards.size + (cards.size === 1 ? " machine" : " machines");
  });
  events.addEventListener("remove", (e) => {
    cards.delete(JSON.parse(e.data).id);
    place();
  });
  events.onerror = () => {
    status.textContent = "Connection lost: reconnecting…";
  };
}

connect();
