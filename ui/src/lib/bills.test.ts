import { describe, expect, it } from "vitest";
import type { Deadline } from "../api/types";
import {
  billTiles,
  filterDates,
  groupCountText,
  shownPreview,
  taxGroups,
  taxPackReady,
  timeFor,
  totalToPay,
  upcomingGroups,
} from "./bills";
import { datesCard } from "../views/HomeView";
import { dateName, deadlineSentence, dueSummary, markedDoneText, urgentDates } from "./texts";

let next = 1;
function date(daysLeft: number, fields: Partial<Deadline> = {}): Deadline {
  return {
    id: next++,
    path: "/h/a.pdf",
    name: "a.pdf",
    kind: "due",
    date: "2026-01-01",
    what: "Electricity bill",
    daysLeft,
    missing: false,
    done: false,
    ...fields,
  };
}

describe("bills", () => {
  it("adds up bills of one currency only", () => {
    const cases: [string, (string | null)[], string | null][] = [
      ["rupees with paise", ["₹1,200", "₹800.50"], "₹2,000.50"],
      ["large rupees group the Indian way", ["₹1,00,000", "₹50,000"], "₹1,50,000"],
      ["dollars", ["$10", "$5.25"], "$15.25"],
      ["two currencies", ["₹1,200", "$800.50"], null],
      ["no amounts", [null, null], null],
    ];
    for (const [name, amounts, total] of cases) {
      expect(totalToPay(amounts.map((amount) => date(3, { amount }))), name).toBe(total);
    }
    // Expiry dates and warranties are not bills.
    expect(totalToPay([date(3, { kind: "expiry", amount: "₹5" })])).toBeNull();
  });

  it("keeps a bill more than 60 days past out of the overdue tile and group", () => {
    const dates = [date(-61), date(-60), date(2, { what: "Rent" }), date(20, { amount: "₹1,200" }), date(25, { amount: "₹800.50" })];
    const tiles = billTiles(dates, 3);
    expect(tiles.map((t) => [t.count, t.line])).toEqual([
      [1, "Needs attention"],
      [1, "Next: Rent"],
      [3, "₹2,000.50 to pay"],
      [5, "Still reading 3 more…"],
    ]);
    const upcoming = filterDates(dates, { time: "upcoming", focus: null, search: "" });
    expect(upcomingGroups(upcoming).map((g) => [g.title, g.dates.length])).toEqual([
      ["Overdue", 1],
      ["Within a week", 1],
      ["Within a month", 2],
    ]);
    expect(filterDates(dates, { time: "older", focus: null, search: "" }).map((d) => d.daysLeft)).toEqual([-61]);
  });

  it("narrows upcoming dates by focus and any dates by words", () => {
    const dates = [
      date(-61, { what: "Old bill" }),
      date(-3, { what: "Water bill" }),
      date(0, { what: "Rent", amount: "₹9,000" }),
      date(7, { what: "Phone" }),
      date(30, { what: "Insurance", kind: "renewal" }),
      date(31, { what: "Passport", date: "2027-02-01" }),
      date(2, { what: "Paid phone", done: true }),
    ];
    const whats = (time: "upcoming" | "older" | "done", focus: "overdue" | "week" | "month" | null, search = "") =>
      filterDates(dates, { time, focus, search }).map((d) => d.what);
    const cases: [string, string[], string[]][] = [
      ["upcoming", whats("upcoming", null), ["Water bill", "Rent", "Phone", "Insurance", "Passport"]],
      ["overdue focus", whats("upcoming", "overdue"), ["Water bill"]],
      ["week focus", whats("upcoming", "week"), ["Rent", "Phone"]],
      ["month focus", whats("upcoming", "month"), ["Rent", "Phone", "Insurance"]],
      ["a focus means nothing to older dates", whats("older", "week"), ["Old bill"]],
      ["done", whats("done", null), ["Paid phone"]],
      ["words in the amount", whats("upcoming", null, "9,000"), ["Rent"]],
      ["words in the date", whats("upcoming", null, "2027-02"), ["Passport"]],
      ["words in any case", whats("done", null, "PHONE"), ["Paid phone"]],
    ];
    for (const [name, got, expected] of cases) expect(got, name).toEqual(expected);
  });

  it("shows a group's total only when more than one of its items has an amount", () => {
    expect(groupCountText([date(3, { amount: "₹5" }), date(4)])).toBe("· 2");
    expect(groupCountText([date(3, { amount: "₹5" }), date(4, { amount: "₹7" })])).toBe("· 2 · ₹12 total");
  });

  it("opens a highlighted date under the filter that shows it, and groups tax documents in order", () => {
    expect(timeFor(date(-90, { done: true }))).toBe("done");
    expect(timeFor(date(-61))).toBe("older");
    expect(timeFor(date(-60))).toBe("upcoming");
    const items = ["Invoices", "Receipts", "Invoices"].map((group, i) => ({
      path: `/h/${i}`,
      name: `${i}`,
      group,
      date: "2025-05-14",
      vendor: null,
    }));
    expect(taxGroups(items).map((g) => [g.group, g.items.length])).toEqual([
      ["Invoices", 2],
      ["Receipts", 1],
    ]);
  });
});

describe("the tax pack's preview", () => {
  const answer = { range: "2025-04-01:2026-03-31", items: ["a.pdf"] };
  it.each([
    ["the chosen range's answer", answer, "2025-04-01:2026-03-31", "loaded", ["a.pdf"]],
    ["another range's answer is still loading", answer, "2024-04-01:2025-03-31", "loaded", null],
    ["presets still loading", null, "undefined:undefined", "loading", null],
    ["no presets: nothing to look through, not a spinner for ever", null, "undefined:undefined", "none", []],
  ] as const)("%s", (_, given, range, presets, shown) => {
    expect(shownPreview(given, range, presets)).toEqual(shown);
  });
});

describe("the tax pack's answer", () => {
  const pack = { path: "/h/Documents/Tax packs/Tax pack 2025.zip", packed: 3, skipped: [] };
  it.each([
    ["every document packed", pack, "Tax pack ready — 3 documents copied into one zip."],
    [
      "documents left out are named with why",
      {
        ...pack,
        packed: 1,
        skipped: [
          { path: "/h/b/receipt.pdf", name: "receipt.pdf", reason: "It is a link to another file" },
          { path: "/h/e/form.pdf", name: "form.pdf", reason: "It was moved or deleted" },
        ],
      },
      "Tax pack ready — 1 document copied into one zip. Left out: receipt.pdf (it is a link to another file), " +
        "form.pdf (it was moved or deleted).",
    ],
  ] as const)("%s", (_, given, text) => {
    expect(taxPackReady({ ...given, skipped: [...given.skipped] })).toBe(text);
  });
});

describe("one rule for due and overdue", () => {
  // What the core counts for the sidebar badge and the tray: bills and
  // renewals up to 60 days past, and anything dated in the coming week.
  const dates = [
    date(-61, { what: "Older bill" }),
    date(-22, { what: "Bill", party: "Dalmoro Telecom", label: "Bill from Dalmoro Telecom", amount: "€39.90" }),
    date(-5, { what: "Passport", kind: "expiry" }),
    date(-2, { what: "Warranty", kind: "warranty" }),
    date(-1, { what: "Paid bill", done: true }),
    date(3, { what: "Rent" }),
    date(12, { what: "Insurance", kind: "renewal" }),
  ];
  const status = { datesOverdue: 1, datesSoon: 1 };

  it("counts the same in the Bills tiles, the focus they open and the Home banner", () => {
    const [overdue, week] = billTiles(dates, 0);
    expect([overdue.count, week.count]).toEqual([status.datesOverdue, status.datesSoon]);
    for (const [focus, count] of [
      ["overdue", overdue.count],
      ["week", week.count],
    ] as const) {
      expect(filterDates(dates, { time: "upcoming", focus, search: "" })).toHaveLength(count);
    }
  });

  // life_admin answers the open dates of the same 60 days: Home's banner, its
  // dates card and the panel's "Needs you" list every bill they count.
  it("lists on Home and in the panel the overdue bill it counts", () => {
    const listed = dates.filter((d) => d.daysLeft >= -60 && !d.done);
    const urgent = urgentDates(listed);
    const banner = dueSummary(listed);
    expect(banner.text).toBe("1 overdue · 1 due this week");
    expect(banner.rows).toEqual(urgent);
    expect(urgent.map((d) => d.what)).toEqual(["Bill", "Rent"]);
    const card = datesCard(listed);
    expect(card.title).toBe("Overdue");
    expect(card.shown.map((d) => d.what)).toEqual(["Bill", "Passport", "Warranty"]);
    // Without the dates of the past week the late bill still leads the card.
    expect(datesCard(listed.filter((d) => d.daysLeft < -7 || d.daysLeft >= 0)).shown.map(dateName)).toEqual([
      "Bill from Dalmoro Telecom",
    ]);
    // An expiry long past is no bill: the card keeps to the past week for it.
    expect(datesCard([date(-20, { what: "Visa", kind: "expiry" }), date(3, { what: "Rent" })])).toMatchObject({
      title: "Coming up",
      shown: [{ what: "Rent" }],
    });
  });

  // Every mix of dates around today: the banner's numbers are the lengths of
  // the rows it lists, and it lists every open date of the coming week and
  // every overdue bill, however many come before them.
  it("counts exactly the dates it lists", () => {
    const kinds: Deadline["kind"][] = ["due", "renewal", "expiry", "warranty"];
    const pool: Deadline[] = [];
    for (let daysLeft = -64; daysLeft <= 12; daysLeft += 2)
      for (const kind of kinds) pool.push(date(daysLeft, { kind, what: `${kind} ${daysLeft}`, done: daysLeft % 3 === 0 }));
    for (let seed = 1; seed <= 200; seed++) {
      const listed = pool.filter((_, i) => (i * 7919 + seed * 104729) % 5 < 2);
      const banner = dueSummary(listed);
      const numbers = banner.text.match(/\d+/g)?.map(Number) ?? [];
      expect(numbers).toEqual([banner.overdue.length, banner.soon.length].filter((n) => n > 0));
      expect(banner.rows).toHaveLength(banner.overdue.length + banner.soon.length);
      const inWeek = listed.filter((d) => !d.done && d.daysLeft >= 0 && d.daysLeft <= 7);
      const lateBills = listed.filter((d) => !d.done && d.daysLeft < 0 && d.daysLeft >= -60 && (d.kind === "due" || d.kind === "renewal"));
      expect(new Set(banner.rows)).toEqual(new Set([...lateBills, ...inWeek]));
    }
    // Two late bills ahead of two of this week: the one due in 4 days is listed too.
    const banner = dueSummary([date(-9), date(-2), date(1, { what: "Rent" }), date(4, { what: "Water bill" })]);
    expect(banner.text).toBe("2 overdue · 2 due this week");
    expect(banner.rows.map((d) => d.what)).toContain("Water bill");
  });

  it.each([
    { name: "nothing anywhere", listed: [], text: "" },
    { name: "only an older overdue bill", listed: [date(-50)], text: "1 overdue" },
    { name: "an expiry long past is not overdue", listed: [date(-50, { kind: "expiry" })], text: "" },
    { name: "one this week", listed: [date(2)], text: "1 due this week" },
    { name: "both", listed: [date(-3), date(-1), date(0)], text: "2 overdue · 1 due this week" },
  ])("banner words: $name", ({ listed, text }) => {
    expect(dueSummary(listed).text).toBe(text);
  });

  it("names the sender wherever the bill is named", () => {
    const bill = dates[1];
    expect(deadlineSentence(bill)).toBe("Bill from Dalmoro Telecom was due 22 days ago");
    expect(dateName(bill)).toBe("Bill from Dalmoro Telecom");
    expect(markedDoneText(bill)).toBe("Marked paid — no more reminders for bill from Dalmoro Telecom.");
    expect(markedDoneText(date(1, { what: "Electricity bill" }))).toBe(
      "Marked paid — no more reminders for electricity bill.",
    );
    expect(markedDoneText(date(1, { what: "Passport", kind: "expiry" }))).toBe("Done — no more reminders for Passport.");
    expect(filterDates(dates, { time: "upcoming", focus: null, search: "dalmoro" })).toEqual([bill]);
  });
});
