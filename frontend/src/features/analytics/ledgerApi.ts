// The client ledger's requests: the month's clients report, one client's ledger, and
// one client's report file. Paths are built from encoded segments and the month travels
// encoded in the query, so no id or month can reach another endpoint. Report files are
// read as bytes (a PDF stays a valid PDF) and saved under the service's file name.
import { NetworkError, NotSignedInError, path, service, serviceErrorOf, unwrap } from '@/lib/http';
import { readClientDetail, readClientSummary, reportFileName, type ClientDetail, type ClientSummary, type ReportFormat } from './ledgerRules';

const reportsPath = (orgId: string) => path`/api/orgs/${orgId}/reports`;
const clientPath = (orgId: string, projectId: string) => `${reportsPath(orgId)}${path`/client/${projectId}`}`;

async function readJson<T>(p: string, fallback: string, read: (data: unknown) => T): Promise<T> {
  const res = await service.send(p);
  if (!res.ok) throw new Error(serviceErrorOf(res.json).message || `${fallback}: ${res.status}`);
  return read(unwrap(res.json));
}

export function fetchClientSummary(orgId: string, month: string): Promise<ClientSummary> {
  return readJson(`${reportsPath(orgId)}/clients?month=${encodeURIComponent(month)}`, 'Failed to fetch client summary', readClientSummary);
}

export function fetchClientDetail(orgId: string, projectId: string, month: string): Promise<ClientDetail> {
  return readJson(
    `${clientPath(orgId, projectId)}?month=${encodeURIComponent(month)}&format=json`,
    'Failed to fetch client detail',
    readClientDetail,
  );
}

export interface ReportFile {
  name: string;
  bytes: Blob;
}

/** One client's monthly report as the bytes the service sent, with the name to save it under. */
export async function downloadClientReport(orgId: string, projectId: string, month: string, format: ReportFormat): Promise<ReportFile> {
  const p = `${clientPath(orgId, projectId)}?month=${encodeURIComponent(month)}&format=${format}`;
  let res: Response;
  let bytes: Blob;
  try {
    res = await service.download(p);
    bytes = res.ok ? await res.blob() : new Blob();
  } catch (e) {
    if (e instanceof NotSignedInError) throw e;
    throw new NetworkError(e);
  }
  if (!res.ok) {
    let body: unknown;
    try {
      body = await res.json();
    } catch {
      body = undefined;
    }
    throw new Error(serviceErrorOf(body).message || `Failed to download report: ${res.status}`);
  }
  return { name: reportFileName(res.headers.get('Content-Disposition'), month, format), bytes };
}
