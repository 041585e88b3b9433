// The operations console's charts: the four headline figures with their sparklines, the
// activity trends over the range and the share of each project. They hold the chart
// library, which loads only with the section.
import { Area, AreaChart, CartesianGrid, Cell, Legend, Pie, PieChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { format, isValid, parseISO } from 'date-fns';
import { cn } from '@/ui/cn';
import { dayErrorRate, grouped, sparkPath, trendIsGood, trendOf, trendText, type Stats } from './rules';
import { card, PALETTE } from './palette';

const SLICE_COLOURS = Object.values(PALETTE);

function dayTick(date: string): string {
  const d = parseISO(date);
  return isValid(d) ? format(d, 'MMM d') : date.slice(5);
}

function dayTitle(date: unknown): string {
  const text = typeof date === 'string' ? date : '';
  const d = parseISO(text);
  return isValid(d) ? format(d, 'MMM d, yyyy') : text;
}

// A plain SVG line rather than a chart: four chart instances per visit, each measuring
// its box and keeping a store of its own, cost more than the rest of the page together.
function Sparkline({ values, color, id }: { values: number[]; color: string; id: string }) {
  if (values.length < 2) return null;
  const line = sparkPath(values);
  return (
    <svg className="mt-2 block h-10 w-full" viewBox="0 0 100 40" preserveAspectRatio="none" aria-hidden data-testid="sparkline">
      <defs>
        <linearGradient id={`spark-${id}`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor={color} stopOpacity={0.4} />
          <stop offset="100%" stopColor={color} stopOpacity={0} />
        </linearGradient>
      </defs>
      <path d={`${line}L100,40L0,40Z`} fill={`url(#spark-${id})`} stroke="none" />
      <path d={line} fill="none" stroke={color} strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
    </svg>
  );
}

interface Figure {
  label: string;
  value: string;
  sub?: string;
  series: number[];
  color: string;
  inverted: boolean;
}

export function HeadlineCard({ figure, id }: { figure: Figure; id: string }) {
  const trend = trendOf(figure.series);
  const text = trendText(trend);
  return (
    <div className={card} data-testid="headline">
      <div className="flex items-center justify-between text-xs text-muted-foreground">
        <span>{figure.label}</span>
        {text && (
          <span className={trendIsGood(trend, figure.inverted) ? 'text-emerald-500' : 'text-destructive'} data-testid="trend">
            {text}
          </span>
        )}
      </div>
      <div className="mt-1 text-2xl font-semibold tabular-nums">{figure.value}</div>
      {figure.sub && <div className="text-xs text-muted-foreground">{figure.sub}</div>}
      <Sparkline values={figure.series} color={figure.color} id={id} />
    </div>
  );
}

export function headlineFigures(s: Stats): Figure[] {
  return [
    { label: 'Total Prompts', value: grouped(s.totalPrompts), series: s.byDay.map((d) => d.prompts), color: PALETTE.primary, inverted: false },
    { label: 'Total Responses', value: grouped(s.totalResponses), series: s.byDay.map((d) => d.responses), color: PALETTE.accent, inverted: false },
    {
      label: 'Error Rate',
      value: `${s.errorRate}%`,
      sub: `${s.totalErrors} total errors`,
      series: s.byDay.map(dayErrorRate),
      color: PALETTE.destructive,
      inverted: true,
    },
    {
      label: 'Avg Response',
      value: `${(s.avgDurationMs / 1000).toFixed(1)}s`,
      sub: `${grouped(s.totalTokens)} tokens`,
      series: s.byDay.map((d) => d.responses),
      color: PALETTE.purple,
      inverted: false,
    },
  ];
}

const SERIES = [
  { key: 'prompts', name: 'Prompts', color: PALETTE.primary },
  { key: 'responses', name: 'Responses', color: PALETTE.accent },
  { key: 'errors', name: 'Errors', color: PALETTE.destructive },
] as const;

export function ActivityTrends({ stats }: { stats: Stats }) {
  return (
    <div className={cn(card, 'lg:col-span-3')} data-testid="activity-trends">
      <h3 className="mb-3 text-sm font-medium">Activity Trends</h3>
      {stats.byDay.length === 0 ? (
        <p className="text-sm text-muted-foreground">No activity data for this period</p>
      ) : (
        <ResponsiveContainer width="100%" height={240}>
          <AreaChart data={stats.byDay} margin={{ top: 8, right: 8, bottom: 0, left: -16 }}>
            <defs>
              {SERIES.map((s) => (
                <linearGradient key={s.key} id={`trend-${s.key}`} x1="0" y1="0" x2="0" y2="1">
                  <stop offset="0%" stopColor={s.color} stopOpacity={0.35} />
                  <stop offset="100%" stopColor={s.color} stopOpacity={0} />
                </linearGradient>
              ))}
            </defs>
            <CartesianGrid strokeDasharray="3 3" stroke="hsl(var(--border, 220 13% 30%))" opacity={0.4} />
            <XAxis dataKey="date" tickFormatter={dayTick} tick={{ fontSize: 11 }} />
            <YAxis allowDecimals={false} tick={{ fontSize: 11 }} />
            <Tooltip labelFormatter={dayTitle} />
            <Legend wrapperStyle={{ fontSize: 12 }} />
            {SERIES.map((s) => (
              <Area
                key={s.key}
                type="monotone"
                dataKey={s.key}
                name={s.name}
                stroke={s.color}
                fill={`url(#trend-${s.key})`}
                strokeWidth={2}
                isAnimationActive={false}
              />
            ))}
          </AreaChart>
        </ResponsiveContainer>
      )}
    </div>
  );
}

export function ByProject({ stats }: { stats: Stats }) {
  const slices = stats.byProject.map((p, i) => ({
    name: p.projectName || 'Unknown',
    // A slice can't be negative; a bad count draws as nothing rather than breaking the ring.
    value: Math.max(0, p.prompts + p.responses + p.errors),
    color: SLICE_COLOURS[i % SLICE_COLOURS.length]!,
    p,
  }));
  const total = slices.reduce((a, s) => a + s.value, 0);
  return (
    <div className={cn(card, 'lg:col-span-2')} data-testid="by-project">
      <h3 className="mb-3 text-sm font-medium">By Project</h3>
      {slices.length === 0 ? (
        <p className="text-sm text-muted-foreground">No project data for this period</p>
      ) : (
        <>
          <div className="relative h-[180px]">
            <ResponsiveContainer width="100%" height={180}>
              <PieChart>
                <Pie data={slices} dataKey="value" nameKey="name" innerRadius={50} outerRadius={80} paddingAngle={2} isAnimationActive={false}>
                  {slices.map((s, i) => (
                    <Cell key={i} fill={s.color} stroke="none" />
                  ))}
                </Pie>
                <Tooltip />
              </PieChart>
            </ResponsiveContainer>
            <div className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center">
              <span className="text-lg font-semibold tabular-nums" data-testid="ring-total">
                {grouped(total)}
              </span>
              <span className="text-xs text-muted-foreground">events</span>
            </div>
          </div>
          <ul className="mt-2 space-y-1 text-xs">
            {slices.map((s, i) => (
              <li key={i} className="flex items-center gap-2">
                <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: s.color }} />
                <span className="flex-1 truncate">{s.name}</span>
                <span className="tabular-nums text-muted-foreground">
                  {s.p.prompts} / {s.p.responses} / <span className="text-destructive">{s.p.errors}</span>
                </span>
              </li>
            ))}
          </ul>
          <p className="mt-1 text-right text-[11px] text-muted-foreground">prompts / responses / errors</p>
        </>
      )}
    </div>
  );
}
