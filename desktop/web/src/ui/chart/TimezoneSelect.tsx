import { useMemo, useState } from "react";
import { useTerminal, terminal } from "../../store/window";
import { utcOffsetLabel, zoneOffsetSec } from "../../contract/timefmt";

export const COMMON_ZONES = [
  "America/New_York",
  "America/Chicago",
  "America/Toronto",
  "America/Sao_Paulo",
  "Europe/London",
  "Europe/Berlin",
  "Europe/Zurich",
  "Europe/Moscow",
  "Africa/Johannesburg",
  "Asia/Dubai",
  "Asia/Karachi",
  "Asia/Kolkata",
  "Asia/Dhaka",
  "Asia/Bangkok",
  "Asia/Singapore",
  "Asia/Hong_Kong",
  "Asia/Shanghai",
  "Asia/Tokyo",
  "Australia/Sydney",
  "Pacific/Auckland",
];

function city(zone: string): string {
  return zone.split("/").pop()!.replace(/_/g, " ");
}

export function zoneLabel(zone: string): string {
  return `${city(zone)} (${utcOffsetLabel(zoneOffsetSec(zone))})`;
}

function allZones(): string[] {
  try {
    return (Intl as unknown as { supportedValuesOf(k: string): string[] }).supportedValuesOf("timeZone");
  } catch {
    return COMMON_ZONES;
  }
}

function localZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
}

/** The whole application's time zone: broker time, UTC, the system's zone or a named zone. */
export function TimezoneSelect({ compact = false, withSearch = false }: { compact?: boolean; withSearch?: boolean }) {
  const settings = useTerminal((s) => s.chartSettings);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  const [query, setQuery] = useState("");
  const zones = useMemo(() => {
    const base = [...COMMON_ZONES];
    const tz = settings.timezone;
    if (tz !== "Server" && tz !== "UTC" && tz !== "Local" && !base.includes(tz)) base.push(tz);
    return base;
  }, [settings.timezone]);
  const found = useMemo(() => {
    const q = query.trim().toLowerCase();
    if (!q) return [];
    return allZones()
      .filter((z) => z.toLowerCase().replace(/_/g, " ").includes(q) || zoneLabel(z).toLowerCase().includes(q))
      .slice(0, 50);
  }, [query]);
  const choose = (timezone: string) => terminal.getState().updateChartSettings({ ...terminal.getState().chartSettings, timezone });
  return (
    <>
      <select
        className="vx-input"
        aria-label={compact ? "Time zone" : "Timezone (whole app)"}
        value={settings.timezone}
        onChange={(e) => choose(e.target.value)}
        style={compact ? { maxWidth: 180 } : undefined}
      >
        <option value="Server">Broker server time ({utcOffsetLabel(offset)})</option>
        <option value="UTC">UTC</option>
        <option value="Local">Local: {localZone()}</option>
        {zones.map((z) => (
          <option key={z} value={z}>
            {zoneLabel(z)}
          </option>
        ))}
      </select>
      {withSearch && (
        <>
          <input className="vx-input" placeholder="Search city or UTC offset" value={query} onChange={(e) => setQuery(e.target.value)} aria-label="Search city or UTC offset" />
          {found.length > 0 && (
            <div style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
              {found.map((z) => (
                <button key={z} type="button" className="vx-btn" onClick={() => (choose(z), setQuery(""))}>
                  {zoneLabel(z)}
                </button>
              ))}
            </div>
          )}
        </>
      )}
    </>
  );
}
